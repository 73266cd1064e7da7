# A network's link on new rows is held near the range it took on the rows it was trained on.
# Beyond them, a network's output is the continuation of its last linear pieces, without bound,
# and through the log link of the Poisson and Cox families it grows exponentially: on 95 rows
# of 28 correlated plaque measurements, a new row of a ratio seven training ranges past its
# greatest value got a Poisson mean of 3.8 million from the network where glm() gave 62, and
# the blend's share of 0.2 of it raised that split's test deviance 2.6-fold. Holding each
# predictor within its training range does not prevent it: a row can be inside every column's
# range and still far from every training row (that row's mean then rose to 14 million). So the
# bound is on the output, each network output column offsets left out (a new row's exposure may
# lie beyond those of the training rows, and is added back).
#
# How far: held exactly within the training range, as a tree's predictions are, the networks
# lost wherever new rows rightly lie past the training rows (the applications of the largest
# colleges, a count that grows with its predictors: 21% more deviance), and over random splits
# of a thousand data sets of many packages 1 654 of 2 823 default fits changed, 902 for the
# worse. Allowed the range's whole width past either end, 61 changed, 35 for the better, among
# them every fit whose test deviance the networks had multiplied; but through a log link a width
# of 6 still let a network predict 400 times its largest training mean (347 species of an
# island as 3 176). Half the width, `link_range_margin`, changed 151 more of 3 900 fits, 81
# for the better, with a mean log ratio of -0.05 (those vote counts and species 3% and 11% of
# the deviance they had, the worst 15% more), and moved the small-data benchmarks by at most
# 0.4%, for the better.
#
# The blend's linear model carries its trend on, as lm() and glm() do, where its link is the
# mean itself or the log odds: held the same way, it cut off exact relations (one candidate's
# votes, the total less the others', went from an RMSE of 1e-3 to 2.8e4 where a test county lay
# past the training counties). A Poisson linear model is held too, within the range its blend
# keeps (`range`): its trend in the log mean grows exponentially past the training rows (a
# glm() of 38 rows predicted 21 719 for a count of 50), and held, 13 of 1 164 Poisson fits of
# the sweep changed, 10 for the better (mean log ratio -0.45; the worst 11% more).
link_range_margin <- 0.5

# The least and greatest value of `network`'s link less its offsets over the training rows of
# design `x`: a 2 x outputs matrix. A network whose output on them is not finite (a diverged
# run, warned about) has no range to hold new rows in (NULL).
training_link_range <- function(network, x, options, offsets, group_index) {
  link_range(network_link(network, x, options, offsets, group_index), offsets)
}

# The range of a Poisson member's linear link less its offsets over the training rows (as
# training_link_range() for its network), or NULL for a member of another family, or one whose
# blend keeps no linear model.
training_linear_range <- function(family, blend, x, offsets) {
  if (!isTRUE(family_of(family)$counts) || is.null(blend$coefficients) || blend$share == 1) {
    return(NULL)
  }
  link_range(linear_link(blend$coefficients, x, offsets, blend$steps), offsets)
}

# The least and greatest of each column of `link` less its offsets, or NULL where any is not
# finite.
link_range <- function(link, offsets) {
  link <- without_offsets(link, offsets)
  if (all(is.finite(link))) apply(link, 2L, range)
}

# Whether `range` is a link range of a fit of `n_outputs` outputs, or none (NULL).
link_range_fits <- function(range, n_outputs) {
  is.null(range) || (is.matrix(range) && is.numeric(range) && nrow(range) == 2L &&
                       ncol(range) == n_outputs && !anyNA(range) && all(range[1L, ] <= range[2L, ]))
}

# A network's or linear model's link on new rows held within `link_range_margin` widths of
# its training range `range` (training_link_range(), training_linear_range()); without a range
# (a fit saved before ranges were kept, a linear model left unbounded) it is read as it is. Only
# the values beyond the bounds are replaced, so that every other value is the model's own to the
# last bit: the training rows' are never beyond.
bounded_link <- function(link, range, offsets) {
  if (is.null(range)) return(link)
  width <- range[2L, ] - range[1L, ]
  bounds <- rbind(range[1L, ] - link_range_margin * width,
                  range[2L, ] + link_range_margin * width)
  departure <- without_offsets(link, offsets)
  for (k in seq_len(ncol(link))) {
    held <- pmin(pmax(departure[, k], bounds[1L, k]), bounds[2L, k])
    beyond <- held != departure[, k]
    if (!any(beyond)) next
    link[beyond, k] <- held[beyond] + if (is.null(offsets)) 0 else offsets[beyond, k]
  }
  link
}

without_offsets <- function(link, offsets) if (is.null(offsets)) link else link - offsets
