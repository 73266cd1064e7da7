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
# island as 3 176). Half the width, `network_range_margin`, changed 151 more of 3 900 fits, 81
# for the better, with a mean log ratio of -0.05 (those vote counts and species 3% and 11% of
# the deviance they had, the worst 15% more), and moved the small-data benchmarks by at most
# 0.4%, for the better. The blend's linear model is not bounded and carries its trend on, as
# lm() and glm() do.
network_range_margin <- 0.5

# The least and greatest value of `network`'s link less its offsets over the training rows of
# design `x`: a 2 x outputs matrix. A network whose output on them is not finite (a diverged
# run, warned about) has no range to hold new rows in (NULL).
training_link_range <- function(network, x, options, offsets, group_index) {
  link <- without_offsets(network_link(network, x, options, offsets, group_index), offsets)
  if (!all(is.finite(link))) return(NULL)
  apply(link, 2L, range)
}

# A network's link on new rows held within `network_range_margin` widths of its training range
# `range` (training_link_range()); a network fitted before the range was kept (NULL) is read as
# it is. Only the values beyond the bounds are replaced, so that every other value is the
# network's own to the last bit: the training rows' are never beyond.
bounded_network_link <- function(link, range, offsets) {
  if (is.null(range)) return(link)
  width <- range[2L, ] - range[1L, ]
  bounds <- rbind(range[1L, ] - network_range_margin * width,
                  range[2L, ] + network_range_margin * width)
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
