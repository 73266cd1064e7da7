# The training losses in R, for the warning about a network that ends worse than the model
# without predictors (warn_worse_than_no_predictors()), which needs the losses of two networks
# on all training rows: the native routine reports neither (its training history averages the
# batches of each epoch, with dropout on and the parameters moving; its validation history
# scores other rows). tests/testthat/test-training-loss.R holds each family's copy to the
# native routine's loss.

# The training objective of the family for network outputs `eta` (before the output
# activation, offsets included), as the native routine defines it: the mean loss per row, or per
# event for Cox, over the rows `rows`. Cox risk sets span all those rows, not a mini-batch.
# `per_row`: each row's loss and weight instead (list(loss, weight)), whose weighted mean the
# loss is.
family_loss <- function(target, eta, weights, rows, per_row = FALSE) {
  eta <- eta[rows, , drop = FALSE]
  y <- target$y[rows, , drop = FALSE]
  w <- weights_of_rows(weights, rows)
  family <- family_of(target$family)
  if (per_row) family$row_loss(target, eta, y, w) else family$loss(target, eta, y, w)
}

# The least training loss any output can reach, where each row's prediction equals its target.
# It is 0 but for Poisson counts and fractional binomial responses, whose losses omit the
# constant terms of their likelihoods; losses are compared above it.
perfect_fit_loss <- function(target, weights, rows) {
  per_row_loss <- family_of(target$family)$perfect_row_loss
  if (is.null(per_row_loss)) return(0)
  y <- target$y[rows, , drop = FALSE]
  w <- weights_of_rows(weights, rows)
  weighted_row_mean(per_row_loss(y), w)
}

weighted_row_mean <- function(per_row, w) sum(w * per_row) / sum(w)

# Whether `loss` is more than twice as far from `least`, the least loss the family can reach, as
# `without`, the loss of the model without predictors, and by more than 0.01: per row (or event)
# the losses are free of units, so that much is negligible in every family. Fitted models, noisy
# or not, end well within it; a diverged network, or a model far past the data it was fitted to,
# ends beyond it.
worse_than_no_predictors <- function(loss, without, least) {
  loss - least > max(2 * (without - least), 0.01)
}

# The case weights of `rows`, 1 each without case weights.
weights_of_rows <- function(weights, rows) {
  if (is.null(weights)) rep(1, length(rows)) else weights[rows]
}

# The native losses keep probabilities off 0 and 1 before taking their logarithm.
clamp_loss_probability <- function(p) pmin(pmax(p, probability_floor), probability_ceiling)

x_log_x <- function(v) ifelse(v > 0, v * log(v), 0)

# Class probabilities of each row's logits, computed from the largest logit so that exp() does
# not overflow.
softmax_rows <- function(eta) {
  e <- exp(eta - row_max(eta))
  e / rowSums(e)
}

# The largest value of each row of a matrix, as apply(m, 1, max) gives it, at a fraction of its
# time on many rows.
row_max <- function(m) m[cbind(seq_len(nrow(m)), max.col(m, "first"))]

# Negative log partial likelihood of each row, weighted by its events (0 for a censored row), so
# that their weighted mean is the loss per event; tied times share their risk set
# (Breslow's rule). The native routine's risk set of a row holds the rows sorted before it by
# decreasing time, in an order among tied times it leaves open, so with ties its loss is a
# little lower; the warning compares two losses by this one rule, which no tie order changes.
cox_event_losses <- function(eta, time, status, w) {
  eta <- eta - max(eta)
  ord <- order(time)
  from_here_on <- rev(cumsum(rev((w * exp(eta))[ord])))  # risk of the rows at or after each time
  at_risk <- from_here_on[match(time, time[ord])]
  list(loss = -(eta - log(at_risk)), weight = w * status)
}

# The inverse-probability-of-censoring weighted Brier score of each row, averaged over the time
# grid; the loss is their weighted mean.
discrete_brier_row_loss <- function(target, eta, y, w) {
  survival <- grid_survival(stats::plogis(eta))
  inverse <- function(g) ifelse(g < censoring_survival_floor, largest_censoring_weight, 1 / g)
  scores <- vapply(seq_along(target$time_grid), function(j) {
    scored_dead <- y[, "time"] <= target$time_grid[j] & y[, "status"] == 1
    scored_alive <- y[, "time"] > target$time_grid[j]
    scored_dead * inverse(y[, "censoring"]) * survival[, j]^2 +
      scored_alive * inverse(target$grid_censoring_survival[j]) * (1 - survival[, j])^2
  }, numeric(nrow(y)))
  list(loss = rowMeans(matrix(scores, nrow(y))), weight = w)
}
