# The blend of each network with its family's linear model. On small data, or where the signal is
# close to linear, a network stopped early by a noisy validation loss predicts less sharply than
# lm(), glm(), multinom() or coxph() on the same columns, and can end well behind them. So each
# network keeps only a share of its departure from the linear predictor: its link is the linear
# link plus the share times (network link - linear link), on the scale before the output
# activation (offsets included in both). The share is one of `linear_shares`, chosen by the
# training loss of the blend on the networks' validation rows (choose_blend()), each network's
# blend judged on its own rows with a linear model fitted on its training rows, so that both are
# judged on rows neither saw. Share 1 is the network alone, share 0 the linear model alone: the
# blend can fall back to either, and where the network is clearly ahead it keeps it whole. The
# linear model kept for prediction is then refitted on every row, as the validation rows have
# done their work.
#
# The linear model sees what the network sees, but for bin inputs: the encoded, standardised
# predictor columns and the offsets. Without validation rows there is nothing to choose the
# share on, and a network without hidden layers is linear already: both keep the network alone.
# So does a fit with group terms, which the linear model has not: a blend would shrink the group
# effects the user asked for along with the network's departure from the linear model.

# Tenths: the validation rows of all the networks, on which the share is chosen, are enough to
# tell them apart, and quarters had left shares of 0.6 or 0.9 to their neighbours (over random
# splits of 54 small data sets, tenths did better on 39 and worse on 15, none by more than
# 2.5%).
linear_shares <- seq(0, 1, by = 0.1)

# What a trained network brings to the choice of the share: the links on its validation rows of
# its blend at each of `linear_shares` (a list of rows x outputs matrices, one per share), with
# those rows' targets and weights, or NULL when it is not blended. The linear model of the blend
# is fitted afresh on the network's training rows: one started from the model kept for
# prediction, which has seen the network's validation rows, would stop near it where the
# likelihood has no optimum (separable classes) or its fitter stops early, and the blend would
# then be judged on rows its linear part knows.
#
# A partial likelihood ranks rows within risk sets, so the rows of several networks can only
# share risk sets on one scale; a Cox link has no origin of its own (the network's output bias
# is arbitrary), so each blend is centred on its mean over all rows.
#
# `training_gain` is how much lower the network's loss on its training rows is than that of the
# model without predictors it started from, and `null_links` that model's link on the validation
# rows, a list of one as `links` has one per share (choose_blend() reads both).
share_candidates <- function(data, run, network) {
  target <- data$target
  family <- family_of(target$family)
  rows <- run$validation_rows
  if (!length(rows) || !length(run$settings$hidden) || length(data$grouping$names) ||
      is.null(family$linear_model)) {
    return(NULL)
  }
  training_rows <- setdiff(seq_len(data$n), rows)
  columns <- linear_columns(run$scaling)
  validation_link <- function(eta) {
    if (isTRUE(family$partial_likelihood)) eta <- sweep(eta, 2L, colMeans(eta))
    eta[rows, , drop = FALSE]
  }
  blend_links <- function(steps) {
    held_out <- fit_linear_model(target, run$x, columns, data$offsets, data$weights,
                                 training_rows, steps)
    if (is.null(held_out)) return(NULL)
    linear <- linear_link(held_out, run$x, data$offsets, steps)
    lapply(linear_shares, function(share) validation_link(blended(linear, network, share)))
  }
  links <- blend_links(NULL)
  if (is.null(links)) return(NULL)
  steps <- value_steps(run$x, columns)
  if (!is.null(steps) && !steps_affordable(steps, length(columns), family, target$n_outputs)) {
    steps <- NULL
  }
  weights <- weights_of_rows(data$weights, rows)
  start <- starting_output(data)
  training_gain <- family_loss(target, start, data$weights, training_rows) -
    family_loss(target, network, data$weights, training_rows)
  list(target = target, links = links, steps = steps, training_gain = training_gain,
       null_links = list(validation_link(start)),
       stepped_links = if (!is.null(steps)) blend_links(steps),
       y = target$y[rows, , drop = FALSE], weight = weights)
}

# The row-wise losses of the blends at each share on the validation rows of all the networks
# (`candidates`, one share_candidates() each), as a rows x shares matrix, with the rows' weights.
# Each row is scored by the blend of the network it did not train, and for a partial likelihood
# the rows of all networks form one set of risk sets: a network's tenth of a small data set
# leaves a handful of rows per risk set, which tell little about how the blend ranks them.
# `links` names the candidates' list of links to score, one link matrix per share.
pooled_share_losses <- function(candidates, links = "links") {
  target <- candidates[[1L]]$target
  pooled <- pooled_rows(candidates)
  row_loss <- family_of(target$family)$row_loss
  per_share <- lapply(seq_along(candidates[[1L]][[links]]), function(i) {
    row_loss(target, do.call(rbind, lapply(candidates, function(c) c[[links]][[i]])),
             pooled$y, pooled$w)
  })
  n <- nrow(pooled$y)
  list(losses = matrix(vapply(per_share, `[[`, numeric(n), "loss"), n),
       weight = per_share[[1L]]$weight)
}

# The targets and case weights of the validation rows of all the networks, in the candidates'
# order.
pooled_rows <- function(candidates) {
  list(y = do.call(rbind, lapply(candidates, `[[`, "y")),
       w = unlist(lapply(candidates, `[[`, "weight")))
}

# The mean pooled loss of the blend at each share, Inf where it is not finite.
pooled_share_means <- function(candidates, links = "links") {
  pooled <- pooled_share_losses(candidates, links)
  means <- apply(pooled$losses, 2L, weighted_row_mean, pooled$weight)
  means[!is.finite(means)] <- Inf
  means
}

# The share whose blend has the least loss on the validation rows of all the networks
# (pooled_share_losses()), the share nearer the linear model on a tie. The networks of an ensemble
# share one share: each network's rows are its own, so together they hold several times the rows
# one network has to choose by. Their parameters are those of one epoch chosen on the same rows
# for all of them (R/pooled_stopping.R), not of each network's own best epoch: a network's least
# validation loss among a few hundred epochs is below what it will score on new rows, most of
# all on the handful of rows of small data, and judged by it the networks had won shares the
# linear model deserved (on small data the share fell from 0.9 to 0.1 or less once the epoch
# was chosen for all; see bench/README.md). With that bias gone the least loss is the choice: a
# rule that leant towards the linear model by one standard error of the rows' losses had
# compensated for it, and now cost where the networks are ahead.
#
# The linear model is the one with the steps at the values of its few-valued columns
# (R/value_steps.R) where a blend of it has less pooled loss than any blend of the model without
# them; at share 1 the two are the network alone.
#
# Networks that, on average, fit the rows they trained on no better than the model without
# predictors have learnt nothing new rows could use: stopped within an epoch or two on a few
# dozen rows of noise, each is still the random function it started as, and a handful of
# validation rows can favour it by chance (on 15 rows of noise, shares of 0.8 to 1). Their fit is
# the linear model alone (share 0), unless that model is itself far worse on the validation rows
# than the model without predictors (worse_than_no_predictors()): then the fit is that model
# (`without_predictors`). On noise the linear model is a little worse than none (5 to 17% on 15
# to 40 rows); but a Poisson model of maximum likelihood on nearly as many columns as rows (211
# rows of 376 columns) had a pooled loss of 3e7 against the networks' -52, and predicted a count
# of 18 as 5e8. Returns list(share, stepped, without_predictors).
choose_blend <- function(candidates) {
  plain <- pooled_share_means(candidates)
  has_steps <- all(vapply(candidates, function(c) !is.null(c$stepped_links), logical(1)))
  stepped <- if (has_steps) pooled_share_means(candidates, "stepped_links")[linear_shares < 1]
  gain <- mean(vapply(candidates, `[[`, numeric(1), "training_gain"))
  if (!(is.finite(gain) && gain > 0)) {
    if (linear_model_no_refuge(candidates, min(plain[[1L]], stepped[1L]))) {
      return(list(share = 0, stepped = FALSE, without_predictors = TRUE))
    }
    plain[-1L] <- Inf
    stepped[-1L] <- Inf
  }
  if (length(stepped) && min(stepped) < min(plain)) {
    return(list(share = linear_shares[[which.min(stepped)]], stepped = TRUE,
                without_predictors = FALSE))
  }
  list(share = linear_shares[[which.min(plain)]], stepped = FALSE, without_predictors = FALSE)
}

# Whether the linear model's pooled loss `linear` on the validation rows of all the networks is
# far worse than that of the model without predictors on the same rows.
linear_model_no_refuge <- function(candidates, linear) {
  pooled <- pooled_rows(candidates)
  least <- perfect_fit_loss(list(family = candidates[[1L]]$target$family, y = pooled$y),
                            pooled$w, seq_len(nrow(pooled$y)))
  worse_than_no_predictors(linear, pooled_share_means(candidates, "null_links"), least)
}

# The linear model kept for prediction, fitted on every row of a trained network's data with
# `balance_weights`, the user's weights (a bagged network's `data$weights` are its bootstrap), as
# the validation rows have done their work. The networks of a fit share it. With
# `without_predictors`, it is the model without predictors training starts from: its marginal
# link as the intercepts and no slopes.
kept_linear_model <- function(trained, steps = NULL, without_predictors = FALSE) {
  data <- trained$data
  if (without_predictors) {
    slopes <- matrix(0, length(linear_columns(trained$run$scaling)), data$target$n_outputs)
    return(list(coefficients = rbind(data$marginal, slopes), steps = NULL,
                without_predictors = TRUE))
  }
  coefficients <- fit_linear_model(data$target, trained$run$x, linear_columns(trained$run$scaling),
                                   data$offsets, trained$balance_weights, seq_len(data$n), steps)
  if (!is.null(coefficients)) list(coefficients = coefficients, steps = steps)
}

# The blend of a network at `share` with the kept linear model `kept` (kept_linear_model()):
# list(share, coefficients, steps), the coefficients a (1 + columns + steps) x outputs matrix on
# the standardised columns and the step inputs of `steps` (NULL without), both NULL at share 1
# or when the kept model could not be fitted, and `without_predictors = TRUE` where the kept
# model is the model without predictors; or NULL for the network alone. The fit's training
# summaries add a Poisson model's `range` (training_linear_range()).
linear_blend_at <- function(share, kept) {
  if (is.null(share)) return(NULL)
  if (share == 1 || is.null(kept)) return(list(share = 1, coefficients = NULL))
  c(list(share = share, coefficients = kept$coefficients, steps = kept$steps),
    if (isTRUE(kept$without_predictors)) list(without_predictors = TRUE))
}

# The linear model reads the standardised predictors, not the bin inputs that follow them.
linear_columns <- function(scaling) seq_along(scaling$center)

# The blended link of a member for rows prepared as in training (`network` its network's link).
# `network` is evaluated only where the blend uses it: given as the call that computes it, the
# network is not run at all for a member that keeps the linear model alone.
member_link <- function(member, network, x, offsets) {
  blend <- member$linear
  if (is.null(blend) || blend$share == 1) return(network)
  linear <- bounded_link(linear_link(blend$coefficients, x, offsets, blend$steps), blend$range,
                         offsets)
  blended(linear, network, blend$share)
}

# At share 0 the network is not used at all, so a network whose output is not finite (a
# diverged run, warned about) does not spoil the linear model's prediction.
blended <- function(linear, network, share) {
  if (share == 0) return(linear)
  linear + share * (network - linear)
}

# The linear model reads the standardised columns, which come first in the design (the bin
# inputs follow them), and the step inputs of `steps` built from them (R/value_steps.R).
linear_link <- function(coefficients, x, offsets, steps = NULL) {
  columns <- seq_len(nrow(coefficients) - 1L - step_count(steps))
  eta <- cbind(1, linear_inputs(x, columns, steps)) %*% coefficients
  if (is.null(offsets)) eta else eta + offsets
}

# A network's output before its activation, offsets and group terms included.
network_link <- function(network, x, options, offsets, group_index) {
  options$output_code <- output_codes[["identity"]]
  predict_native(network, x, options, offset = offsets %||% empty_matrix(),
                 group_index = group_index)
}

# The activation of an output code, applied in R to a blended link: the same functions the native
# routine applies to a network's output (the exp clamped as in training).
activated_output <- function(eta, output_code) {
  switch(names(output_codes)[match(output_code, output_codes)],
    identity = , survival = eta,
    sigmoid = stats::plogis(eta),
    exp = poisson_mean(eta),
    softmax = softmax_rows(eta)
  )
}

# The family's linear model on the design's `columns` (the standardised predictors, without bin
# inputs) and the step inputs of `steps`, fitted on `rows`, as a coefficient matrix, or NULL
# when it cannot be fitted (its fitter failed or gave coefficients that are not finite): the
# network then stands alone. Coefficients of columns the data cannot tell apart (NA from the
# fitter) are 0, as those of a column and the steps that span it can be.
fit_linear_model <- function(target, x, columns, offsets, weights, rows, steps = NULL) {
  w <- weights_of_rows(weights, rows)
  keep <- w > 0
  rows <- rows[keep]
  design <- cbind(1, linear_inputs(x[rows, , drop = FALSE], columns, steps))
  offsets <- if (is.null(offsets)) matrix(0, length(rows), target$n_outputs) else
    offsets[rows, , drop = FALSE]
  y <- target$y[rows, , drop = FALSE]
  coefficients <- tryCatch(
    suppressWarnings(family_of(target$family)$linear_model(design, y, w[keep], offsets, target)),
    error = function(e) NULL
  )
  if (is.null(coefficients)) return(NULL)
  coefficients <- unname(as.matrix(coefficients))
  coefficients[is.na(coefficients)] <- 0
  if (!all(is.finite(coefficients))) return(NULL)
  coefficients
}

# The families' linear models (their `linear_model` in the family table): the design (with its
# column of ones), target rows, positive weights and offsets in, a (1 + columns) x outputs
# coefficient matrix out.
#
# The gaussian, binomial and multinomial models are ridge fits (R/ridge_fit.R) wherever the path
# can be taken (up to `penalised_coefficient_limit` coefficients), their maximum-likelihood fits
# above that. Over random splits of 54 small data sets the ridge fit helped most where the rows
# were fewest for their columns (32 rows of 10 columns: -7.3%, 47 of 15: -4.7%; but also 683 of
# 9: -5.5%) and cost at most 1.3% where it cost. The Poisson ridge fit did not pay where the
# counts' maximum exists (better on four of ten sets, worse on six, by up to 2.9%), so glm()
# stands there.
#
# The ridge fits read every column of the design, each level of a factor among them: with every
# level's indicator penalised, a level is shrunk towards the mean of all. On the columns the rows
# can tell apart (on_independent_columns()) the last level would be left out and stand for the
# intercept, and the others would be shrunk towards it, even where it is the level whose
# counts vanish.
gaussian_coefficients <- function(design, y, w, offsets) {
  penalised_fit(gaussian_ridge, design, y, w, offsets) %||%
    if (ncol(design) <= linear_column_limit) stats::lm.wfit(design, y - offsets, w)$coefficients
}

# R's fitters of the gaussian, Poisson and Cox models solve each iteration on the whole design
# (a QR decomposition; coxph()'s sums over the rows of the columns' products), in time that
# grows with the rows times the square of the columns: 3 s a fit for 15 000 rows of 1 000
# columns, and over three minutes for 12 000 rows of a factor with a level for nearly every row
# (13 600 columns), four times as long as its network. Past `linear_column_limit` columns
# there is no linear model, and the networks stand alone.
linear_column_limit <- 1000L

# The binomial model is the multinomial model of its two classes: the ridge fit where the path
# can be taken, Newton's method or limited-memory BFGS above it (multinom_coefficients()), and
# no linear model where the classes are separable. glm()'s fitter would reach the same maximum
# but, solving each of its iterations by a QR decomposition, took 0.17 s an iteration on 5 822
# rows of 436 columns against 0.06 s for Newton's Hessian, and its 25 iterations where the
# classes separate.
binomial_coefficients <- function(design, y, w, offsets) {
  logits <- multinom_coefficients(design, cbind(1 - y[, 1L], y[, 1L]), w,
                                  cbind(0, offsets[, 1L]))
  if (!is.null(logits)) logits[, 2L]
}

# Each column of counts by glm(), or by the ridge fit where its counts vanish
# (vanishing_counts()).
poisson_glm_coefficients <- function(design, y, w, offsets) {
  if (ncol(design) > linear_column_limit) return(NULL)
  columns <- lapply(seq_len(ncol(y)), function(k) {
    fit <- glm_fit(design, y[, k], w, offsets[, k], stats::poisson())
    if (!vanishing_counts(design, y[, k], w, offsets[, k], fit)) return(fit$coefficients)
    penalised_fit(poisson_ridge, design, y[, k, drop = FALSE], w, offsets[, k, drop = FALSE])
  })
  if (any(vapply(columns, is.null, logical(1)))) return(NULL)
  do.call(cbind, columns)
}

# Where the rows of a factor's level (or any rows the predictors set apart) all count 0, the
# Poisson likelihood has no maximum: their means fall towards 0 without end, by a factor of
# about e with each of the fitter's iterations, and glm() stops where the deviance changes by
# less than its tolerance, with coefficients of -20 or so that predict no events for new rows
# of that level (one random split of a 34-row data set: a test deviance of 266 against 1 to 5 on
# the other splits). Fitted again from there to a tolerance 10^4 times finer, such a fit moves
# those rows' linear predictor by about log(10^4), 9; a fit that had reached its maximum, where
# Newton's steps shrink quadratically, moves it by far less than 1.
#
# The refit reads only the columns glm() kept: its rank test tightens with the tolerance, and at
# 1e-15 would take a factor's last indicator, which the others and the intercept make, for a
# column of its own. A refit that fails says nothing, and glm()'s fit stands.
vanishing_counts <- function(design, y, w, offset, fit) {
  kept <- !is.na(fit$coefficients)
  finer <- tryCatch(
    stats::glm.fit(design[, kept, drop = FALSE], y, weights = w, offset = offset,
                   family = stats::poisson(), start = fit$coefficients[kept],
                   control = stats::glm.control(epsilon = 1e-12)),
    error = function(e) NULL
  )
  !is.null(finer) && max(abs(finer$linear.predictors - fit$linear.predictors)) > 1
}

# The ridge fit where the path can be taken. Above that, by Newton's method where the model has
# few enough coefficients for its Hessian to be cheap (several times faster than multinom()
# there), on the columns the rows can tell apart: the others (every level of a factor beside the
# intercept, a column twice) get logits of 0, as glm() leaves their coefficients out. A larger
# model is the fit of limited-memory BFGS, which stops after 100 iterations either way
# (multinomial_lbfgs()).
#
# Where Newton reaches no maximum the classes are separable, or nearly, and there is no linear
# model. The coefficients grow with every step and some fitted probabilities reach 0 or 1 (the
# sign of glm()'s warning "fitted probabilities numerically 0 or 1 occurred"). Such a model is as
# certain of new rows, and where a new row falls on the wrong side its loss is without bound: on
# small data the choice of the share, made on rows where the model happened not to err, then
# kept it, and over random splits the test loss of the blend followed the linear model's
# failures. The ridge fit's penalty keeps the slopes finite.
#
# The fits are of the logits against the first class, so they take each class's offsets less the
# first class's: an offset common to every class (a formula's offset() term) moves no
# probability, and the model is that of no offset.
multinom_coefficients <- function(design, y, w, offsets, seen = rep(TRUE, ncol(y))) {
  present <- colSums(w * y) > 0
  if (!all(present)) return(with_absent_classes(design, y, w, offsets, present, seen))
  relative <- offsets[, -1L, drop = FALSE] - offsets[, 1L]
  if (ncol(design) * (ncol(y) - 1L) <= multinomial_newton_limit) {
    logits <- penalised_multinomial(design, y, w, relative) %||%
      on_independent_columns(design, function(kept) {
        multinomial_newton(kept, y, w, offsets = relative)
      })
    if (is.null(logits)) return(NULL)
  } else {
    logits <- multinomial_lbfgs(design, y, w, relative)
  }
  # The first class's logits are 0.
  cbind(0, logits)
}

# A network's training rows can hold none of a rare class (all of a class of one row drawn to
# validate it), and a factor response can have a level no row has: the logit's
# maximum-likelihood intercept is minus infinity, and no model of all the classes has a fit. The
# model of the classes `present` has one. An absent class that other rows have (`seen`) is given
# odds against the first present class as if half a row of it had been seen against that
# class's rows: with a probability near 0 a validation row of the class would cost the blend's
# linear end all the loss can charge, and that one row would then choose the share. A level no
# row has gets the least probability the loss reads, `probability_floor`, as near 0 as the
# networks put it. The logits are then taken against the first class again. NULL for fewer
# than two classes.
with_absent_classes <- function(design, y, w, offsets, present, seen) {
  if (sum(present) < 2L) return(NULL)
  fitted <- multinom_coefficients(design, y[, present, drop = FALSE], w,
                                  offsets[, present, drop = FALSE], seen[present])
  if (is.null(fitted)) return(NULL)
  logits <- matrix(0, ncol(design), ncol(y))
  logits[, present] <- fitted
  half_row <- log(0.5 / sum(w * y[, which(present)[1L]]))
  logits[1L, !present] <- ifelse(seen[!present], half_row, log(probability_floor))
  logits - logits[, 1L]
}

# The coefficients `fit(columns)` gives on the columns of `design` that its QR decomposition keeps
# at lm()'s tolerance (in their order), as a matrix with a row for every column of `design`: 0
# for the columns left out. NULL when `fit` gives NULL.
on_independent_columns <- function(design, fit) {
  decomposition <- qr(design, tol = 1e-7)
  kept <- sort(decomposition$pivot[seq_len(decomposition$rank)])
  fitted <- fit(design[, kept, drop = FALSE])
  if (is.null(fitted)) return(NULL)
  coefficients <- matrix(0, ncol(design), NCOL(fitted))
  coefficients[kept, ] <- fitted
  coefficients
}

# The most coefficients fitted by Newton's method: its Hessian grows with their square, while
# a quasi-Newton iteration of limited memory costs one pass of the rows. On 10 000 rows Newton
# took 0.14 s against nnet::multinom()'s 1.1 s with 84 coefficients, 5.1 s against 9.7 s with 808,
# and as long with 2 010; with 50 or 100 classes of 10 or 5 columns (539, 594), whose Hessian has
# thousands of blocks, a tenth longer.
multinomial_newton_limit <- 1000L

coxph_coefficients <- function(design, y, w, offsets) {
  if (ncol(design) > linear_column_limit) return(NULL)
  x <- design[, -1L, drop = FALSE]
  time <- y[, "time"]
  status <- y[, "status"]
  known <- offsets[, 1L]
  # Tied times share their risk set, as in the network's training loss.
  model <- survival::coxph(survival::Surv(time, status) ~ x + offset(known), weights = w,
                           ties = "breslow")
  matrix(c(0, stats::coef(model)), ncol = 1L)
}

# The discrete-time model's linear counterpart: the logistic model of the hazards, one intercept
# per interval of the time grid and one slope per column shared by all intervals, fitted by
# maximum likelihood on the intervals each row enters (the textbook person-period fit, not the
# network's Brier score; the share is chosen on that score all the same). Interval j is
# (grid[j - 1], grid[j]]: a row enters it while alive at its start and dies in it or survives
# it; a row censored within an interval leaves before it, and one alive at the last grid time
# enters every interval without an event. A grid with an interval no row enters (past the
# follow-up of the rows) has no such model, and the networks stand alone.
discrete_hazard_coefficients <- function(design, y, w, offsets, target) {
  grid <- target$time_grid
  time <- y[, "time"]
  died <- y[, "status"] == 1 & time <= grid[length(grid)]
  interval <- findInterval(time, grid, left.open = TRUE) + 1L  # the interval holding each time
  entered <- ifelse(died, interval, pmin(interval - 1L, length(grid)))
  at_risk <- outer(entered, seq_along(grid), `>=`)
  if (!all(colSums(at_risk) > 0)) return(NULL)
  events <- outer(ifelse(died, interval, 0L), seq_along(grid), `==`)
  coefficients <- interval_logistic_newton(design[, -1L, drop = FALSE], at_risk, events, w,
                                           offsets)
  slopes <- coefficients$slopes
  rbind(coefficients$intercepts, matrix(slopes, length(slopes), length(grid)))
}

glm_fit <- function(design, y, w, offset, family) {
  stats::glm.fit(design, y, weights = w, offset = offset, family = family)
}

# A member's blend as the fit checks it: NULL, the network alone (share 1), or a share below 1
# with a coefficient matrix that fits the fit's columns and outputs.
linear_blend_fits <- function(blend, fit) {
  if (is.null(blend)) return(TRUE)
  share <- blend$share
  ok_share <- is.numeric(share) && length(share) == 1L && share >= 0 && share <= 1
  if (!ok_share || share == 1) return(ok_share)
  coefficients <- blend$coefficients
  steps <- blend$steps
  ok_steps <- is.null(steps) ||
    (is.list(steps) && is.numeric(steps$columns) && is.list(steps$thresholds) &&
       length(steps$columns) == length(steps$thresholds) &&
       all(steps$columns %in% seq_along(fit$scaling$center)) &&
       all(vapply(steps$thresholds, function(t) is.numeric(t) && all(is.finite(t)), logical(1))))
  ok_steps && link_range_fits(blend$range, fit$n_outputs) &&
    is.matrix(coefficients) && is.numeric(coefficients) &&
    all(is.finite(coefficients)) &&
    all(dim(coefficients) == c(length(fit$scaling$center) + 1 + step_count(steps),
                               fit$n_outputs))
}
