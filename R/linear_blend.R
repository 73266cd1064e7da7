# The blend of each network with its family's linear model. On small data, or where the signal is
# close to linear, a network stopped early by a noisy validation loss predicts less sharply than
# lm(), glm(), multinom() or coxph() on the same columns, and can end well behind them. So each
# network keeps only a share of its departure from the linear predictor: its link is the linear
# link plus the share times (network link - linear link), on the scale before the output
# activation (offsets included in both). The share is the one of
# `linear_shares` whose blend has the least training loss on the network's own validation rows,
# with the linear model fitted on the network's training rows, so that both are judged on rows
# neither saw. Share 1 is the network alone, share 0 the linear model alone: the blend can fall
# back to either, and on most data it keeps the network whole. The linear model kept for
# prediction is then refitted on every row, as the network's validation rows have done their work.
#
# The linear model sees what the network sees: the encoded, standardised predictor columns and
# the offsets. Without validation rows there is nothing to choose the share on, and a network
# without hidden layers is linear already: both keep the network alone. So does a fit with group
# terms, which the linear model has not: a blend would shrink the group effects the user asked
# for along with the network's departure from the linear model. The discrete-time model has no
# standard linear counterpart fitted by its objective (an IPCW Brier score), and is left alone.

linear_shares <- c(0, 0.25, 0.5, 0.75, 1)

# The blend of one trained network: list(share, coefficients), the coefficients a
# (1 + columns) x outputs matrix on the standardised columns (NULL at share 1), or NULL for the
# network alone. `balance_weights` are the user's weights, on which the kept linear model is
# fitted (a bagged network's `data$weights` are its bootstrap). That model is the same for every
# network of a fit, so it is fitted once and kept in the environment `kept_models` shared by
# them; each network's own fit on its training rows starts from it, which the fitters that
# iterate (glm, multinom, coxph) reach in a few steps, as their likelihoods have one optimum.
fit_linear_blend <- function(data, run, balance_weights, kept_models = new.env()) {
  target <- data$target
  rows <- run$validation_rows
  if (!length(rows) || !length(run$settings$hidden) || length(data$grouping$names) ||
      is.null(family_of(target$family)$linear_model)) {
    return(NULL)
  }
  if (!exists("model", envir = kept_models, inherits = FALSE)) {
    kept_models$model <- fit_linear_model(target, run$x, data$offsets, balance_weights,
                                          seq_len(data$n))
  }
  kept <- kept_models$model
  if (is.null(kept)) return(NULL)
  training_rows <- setdiff(seq_len(data$n), rows)
  held_out <- fit_linear_model(target, run$x, data$offsets, data$weights, training_rows,
                               start = kept$start)
  if (is.null(held_out)) return(NULL)
  network <- network_link(run$network, run$x, run$options, data$offsets, data$grouping$index)
  linear <- linear_link(held_out$coefficients, run$x, data$offsets)
  losses <- vapply(linear_shares, function(share) {
    loss <- family_loss(target, blended(linear, network, share), data$weights, rows)
    if (is.finite(loss)) loss else Inf
  }, numeric(1))
  share <- linear_shares[[which.min(losses)]]
  list(share = share, coefficients = if (share < 1) kept$coefficients)
}

# The blended link of a member for rows prepared as in training (`network` its network's link).
member_link <- function(member, network, x, offsets) {
  blend <- member$linear
  if (is.null(blend) || blend$share == 1) return(network)
  blended(linear_link(blend$coefficients, x, offsets), network, blend$share)
}

# At share 0 the network is not used at all, so a network whose output is not finite (a
# diverged run, warned about) does not spoil the linear model's prediction.
blended <- function(linear, network, share) {
  if (share == 0) return(linear)
  linear + share * (network - linear)
}

linear_link <- function(coefficients, x, offsets) {
  eta <- cbind(1, x) %*% coefficients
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
    softmax = {
      e <- exp(eta - apply(eta, 1L, max))
      e / rowSums(e)
    }
  )
}

# The family's linear model fitted on `rows`: list(coefficients, start), the coefficient matrix
# and what the family's fitter takes as its `start` to fit again from there; or NULL when it
# cannot be fitted (its fitter failed or gave coefficients that are not finite): the network
# then stands alone. Coefficients of columns the data cannot tell apart (NA from the fitter) are 0.
fit_linear_model <- function(target, x, offsets, weights, rows, start = NULL) {
  w <- if (is.null(weights)) rep(1, length(rows)) else weights[rows]
  keep <- w > 0
  rows <- rows[keep]
  design <- cbind(1, x[rows, , drop = FALSE])
  offsets <- if (is.null(offsets)) matrix(0, length(rows), target$n_outputs) else
    offsets[rows, , drop = FALSE]
  y <- target$y[rows, , drop = FALSE]
  model <- tryCatch(
    suppressWarnings(family_of(target$family)$linear_model(design, y, w[keep], offsets, start)),
    error = function(e) NULL
  )
  if (is.null(model)) return(NULL)
  coefficients <- unname(as.matrix(model$coefficients))
  coefficients[is.na(coefficients)] <- 0
  if (!all(is.finite(coefficients))) return(NULL)
  list(coefficients = coefficients, start = model$start)
}

# The families' linear models (their `linear_model` in the family table): the design (with its
# column of ones), target rows, positive weights, offsets and a `start` from an earlier fit of
# the same model (or NULL) in; list(coefficients, start) out, the coefficients a
# (1 + columns) x outputs matrix.
lm_coefficients <- function(design, y, w, offsets, start) {
  list(coefficients = stats::lm.wfit(design, y - offsets, w)$coefficients, start = NULL)
}

binomial_glm_coefficients <- function(design, y, w, offsets, start) {
  beta <- glm_coefficients(design, y[, 1L], w, offsets[, 1L], stats::binomial(), start)
  list(coefficients = beta, start = finite_start(beta))
}

poisson_glm_coefficients <- function(design, y, w, offsets, start) {
  beta <- vapply(seq_len(ncol(y)), function(k) {
    glm_coefficients(design, y[, k], w, offsets[, k], stats::poisson(),
                     if (!is.null(start)) start[, k])
  }, numeric(ncol(design)))
  list(coefficients = beta, start = finite_start(as.matrix(beta)))
}

multinom_coefficients <- function(design, y, w, offsets, start) {
  # multinom() takes no offset; a multinomial model with offsets keeps its network alone.
  if (any(offsets != 0)) return(NULL)
  x <- design[, -1L, drop = FALSE]
  # Its start weights may only be given, not given as NULL. It stops when an iteration improves
  # the log-likelihood by less than a millionth: the shares are chosen on differences of loss
  # far larger than that, and from the kept model's weights a network's own fit then takes a
  # few iterations instead of a hundred.
  model <- do.call(nnet::multinom, c(list(y ~ x, weights = w, trace = FALSE, reltol = 1e-6,
                                          MaxNWts = (ncol(design) + 1L) * ncol(y) + 10L),
                                     if (!is.null(start)) list(Wts = start)))
  # Its coefficients are the logits against the first class, whose logits are 0; it starts
  # again from its own weights.
  list(coefficients = cbind(0, t(matrix(stats::coef(model), nrow = ncol(y) - 1L))),
       start = model$wts)
}

coxph_coefficients <- function(design, y, w, offsets, start) {
  x <- design[, -1L, drop = FALSE]
  time <- y[, "time"]
  status <- y[, "status"]
  known <- offsets[, 1L]
  # Tied times share their risk set, as in the network's training loss.
  # Its start may only be given, not given as NULL.
  model <- do.call(survival::coxph, c(list(survival::Surv(time, status) ~ x + offset(known),
                                           weights = w, ties = "breslow"),
                                      if (!is.null(start)) list(init = start)))
  beta <- stats::coef(model)
  list(coefficients = matrix(c(0, beta), ncol = 1L), start = finite_start(beta))
}

# Coefficients as the start of another fit: those the data could not tell apart (NA) start at 0.
finite_start <- function(beta) {
  beta[is.na(beta)] <- 0
  beta
}

# Not converged is kept too: on separable classes glm.fit() stops with large coefficients, and
# the choice of the share on held-out rows judges them like any other.
glm_coefficients <- function(design, y, w, offset, family, start) {
  stats::glm.fit(design, y, weights = w, offset = offset, family = family,
                 start = start)$coefficients
}

# A member's blend as the fit checks it: NULL, the network alone (share 1), or a share below 1
# with a coefficient matrix that fits the fit's columns and outputs.
linear_blend_fits <- function(blend, fit) {
  if (is.null(blend)) return(TRUE)
  share <- blend$share
  ok_share <- is.numeric(share) && length(share) == 1L && share >= 0 && share <= 1
  if (!ok_share || share == 1) return(ok_share)
  coefficients <- blend$coefficients
  is.matrix(coefficients) && is.numeric(coefficients) && all(is.finite(coefficients)) &&
    all(dim(coefficients) == c(fit$n_inputs + 1, fit$n_outputs))
}
