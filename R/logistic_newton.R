# Newton's method for the logistic linear models of the blend (R/linear_blend.R): the discrete-time
# model's interval hazards and the multinomial model, with its ridge fit for separable classes.
# Each minimises a convex deviance, so a Newton step that would raise it has overshot and is
# halved.

# The state one halving of `step` from `state` reaches first whose deviance is no higher (up to
# ten halvings), or NULL when none is. A state is what `evaluate(coefficients)` returns: a list
# holding at least `coefficients` and `deviance`.
halved_step <- function(state, step, evaluate) {
  for (halving in 0:10) {
    candidate <- evaluate(state$coefficients + step / 2^halving)
    if (is.finite(candidate$deviance) && candidate$deviance <= state$deviance) return(candidate)
  }
  NULL
}

# Newton's method for the logistic model logit(p[i, j]) = intercepts[j] + x[i, ] %*% slopes +
# offsets[i, j] over the cells of `at_risk` (rows x intervals, logical; every interval entered by
# some row), with `events` among them and positive row weights `w`: the person-period fit of
# glm(binomial) with one record per cell, solved on the rows x intervals matrices (its normal
# equations' slope block is the size of x's columns), several times faster than glm.fit() on the
# records. It starts from the intervals' own hazards, halves a step that would raise the
# deviance (from there a full step can overshoot where the hazards are small), and stops by
# glm.fit()'s rule within as many iterations.
interval_logistic_newton <- function(x, at_risk, events, w, offsets, max_iterations = 25L,
                                     tolerance = 1e-8) {
  cell_w <- w * at_risk
  # Kept off 0 and 1, so that an interval without events starts from a finite intercept.
  hazards <- pmin(pmax(colSums(w * events) / colSums(cell_w), 1e-4), 1 - 1e-4)
  intercept <- seq_along(hazards)
  evaluate <- function(coefficients) {
    eta <- offsets + outer(drop(x %*% coefficients[-intercept]), coefficients[intercept], `+`)
    deviance <- -2 * sum(cell_w * (events * stats::plogis(eta, log.p = TRUE) +
                                     (1 - events) * stats::plogis(-eta, log.p = TRUE)))
    list(coefficients = coefficients, eta = eta, deviance = deviance)
  }
  state <- evaluate(c(stats::qlogis(hazards), numeric(ncol(x))))
  for (iteration in seq_len(max_iterations)) {
    p <- stats::plogis(state$eta)
    residual <- cell_w * (events - p)
    curvature <- cell_w * p * (1 - p)
    gradient <- c(colSums(residual), crossprod(x, rowSums(residual)))
    cross <- crossprod(curvature, x)
    hessian <- rbind(cbind(diag(colSums(curvature), length(intercept)), cross),
                     cbind(t(cross), crossprod(x, rowSums(curvature) * x)))
    # Columns the rows cannot tell apart keep their start of 0, as glm.fit() leaves them NA.
    step <- qr.coef(qr(hessian), gradient)
    step[is.na(step)] <- 0
    accepted <- halved_step(state, step, evaluate)
    if (is.null(accepted)) break
    change <- abs(accepted$deviance - state$deviance) / (abs(accepted$deviance) + 0.1)
    state <- accepted
    if (change < tolerance) break
  }
  list(intercepts = state$coefficients[intercept], slopes = state$coefficients[-intercept])
}

# The fit of the multinomial logistic model on `design` (with its column of ones), indicator rows
# `y` (for two classes, a binomial response's 1 - y and y) and positive weights `w`, by Newton's
# method from `start`: a ncol(design) x (classes - 1) matrix of the logits against the first
# class, as multinom() parametrises them, or NULL where that fit does not exist or was not
# reached. `offsets` are added to the logits. With `penalty` 0 it is the maximum-likelihood fit:
# where it exists Newton's steps shrink quadratically and a few iterations reach it, where
# multinom()'s quasi-Newton method often stops after its 100 iterations short of it. On separable
# classes the likelihood has no optimum and the steps never shrink; a Hessian that is not
# positive definite (columns the rows cannot tell apart) gives no step: both are NULL. A
# `penalty` above 0 adds that many times the sum of the squared slopes (not the intercepts) to
# the deviance, which then has its minimum whatever the classes.
multinomial_newton <- function(design, y, w, penalty = 0, offsets = 0,
                               start = matrix(0, ncol(design), ncol(y) - 1L),
                               max_iterations = 25L, tolerance = 1e-6) {
  others <- y[, -1L, drop = FALSE]
  slopes <- row(start) > 1L
  # The Hessian's diagonal entries of the slopes, as indices of the matrix.
  penalised <- (seq_along(start) - 1L) * (length(start) + 1L) + 1L
  penalised <- penalised[c(slopes)]
  evaluate <- function(coefficients) {
    eta <- design %*% coefficients + offsets
    log_normaliser <- multinomial_log_normaliser(eta)
    deviance <- multinomial_deviance(eta, others, w, log_normaliser) +
      penalty * sum(coefficients[slopes]^2)
    list(coefficients = coefficients, eta = eta, log_normaliser = log_normaliser,
         deviance = deviance)
  }
  state <- evaluate(start)
  for (iteration in seq_len(max_iterations)) {
    p <- exp(state$eta - state$log_normaliser)
    gradient <- crossprod(design, w * (others - p)) - penalty * slopes * state$coefficients
    hessian <- multinomial_hessian(design, w, p)
    hessian[penalised] <- hessian[penalised] + penalty
    factor <- tryCatch(chol(hessian), error = function(e) NULL)
    if (is.null(factor)) return(NULL)
    step <- matrix(backsolve(factor, backsolve(factor, c(gradient), transpose = TRUE)),
                   ncol(design))
    if (max(abs(step)) <= tolerance * (1 + max(abs(state$coefficients)))) {
      return(state$coefficients + step)
    }
    state <- halved_step(state, step, evaluate)
    if (is.null(state)) return(NULL)
  }
  NULL
}

# The multinomial deviance of logits `eta` against the first class, for indicator rows `others`
# of the other classes and weights `w`.
multinomial_deviance <- function(eta, others, w, log_normaliser = multinomial_log_normaliser(eta)) {
  -2 * sum(w * (rowSums(others * eta) - log_normaliser))
}

# log(1 + sum(exp(eta))) of each row of logits against the first class, without overflow: the
# largest of 0 and the row's logits taken out.
multinomial_log_normaliser <- function(eta) {
  top <- pmax(0, eta[cbind(seq_len(nrow(eta)), max.col(eta, "first"))])
  top + log(exp(-top) + rowSums(exp(eta - top)))
}

# The penalised multinomial fit of multinomial_newton() for separable classes, its penalty chosen
# by cross-validation (penalised_cross_validation()), or NULL when no penalty could be chosen.
# Where the maximum-likelihood fit does not exist its logits grow without bound and it is as
# certain of new rows as of its own; a penalty on the slopes keeps them finite and the
# probabilities honest. On more rows than `penalised_cv_rows` the penalty is chosen on that many
# of them, every so many rows in turn, and kept as it is for the fit on all: the penalty a ridge
# fit needs depends on the noise and the size of the effects more than on the number of rows.
# The path takes some thirty Newton fits, whose Hessians grow with the square of the
# coefficients: above `penalised_coefficient_limit` of them (a 300-row separable fit of 8 classes
# and 60 columns, 427 coefficients, took 9.4 s instead of 1.7) there is no penalised fit either.
penalised_multinomial <- function(design, y, w, offsets = 0) {
  if (ncol(design) * (ncol(y) - 1L) > penalised_coefficient_limit) return(NULL)
  offsets <- matrix(offsets, nrow(design), ncol(y) - 1L)
  sample <- if (nrow(design) <= penalised_cv_rows) seq_len(nrow(design)) else
    round(seq(1, nrow(design), length.out = penalised_cv_rows))
  chosen <- penalised_cross_validation(design[sample, , drop = FALSE], y[sample, , drop = FALSE],
                                       w[sample], offsets[sample, , drop = FALSE])
  if (is.null(chosen)) return(NULL)
  multinomial_newton(design, y, w, penalty = chosen$penalty, offsets = offsets,
                     start = chosen$start)
}
penalised_cv_rows <- 1000L
penalised_coefficient_limit <- 100L

# The penalty of the multinomial fit chosen by five-fold cross-validation of the deviance, with
# the mean of the folds' fits at it to start the fit on all rows from, or NULL when no penalty's
# fit was reached on every fold. How far to shrink depends on the data (on the benchmarks' small
# separable sets the choice ranged over four orders of magnitude), so the penalties are the rows'
# total weight times 1, 0.1, ..., 1e-5, tried from the largest down, each fold's fit started
# from its fit at the penalty before; the path stops at the first penalty whose held-out
# deviance is above its predecessor's, as the small penalties take the most iterations and past
# the minimum only overfit. Folds are the rows in turn, so the choice draws no random numbers.
penalised_cross_validation <- function(design, y, w, offsets) {
  fold <- (seq_len(nrow(design)) - 1L) %% penalised_folds
  fits <- rep(list(matrix(0, ncol(design), ncol(y) - 1L)), penalised_folds)
  chosen <- NULL
  for (penalty in sum(w) * 10^-(0:5)) {
    fits <- lapply(seq_len(penalised_folds), function(k) {
      rows <- fold != k - 1L
      multinomial_newton(design[rows, , drop = FALSE], y[rows, , drop = FALSE], w[rows],
                         penalty = penalty, offsets = offsets[rows, , drop = FALSE],
                         start = fits[[k]])
    })
    if (any(vapply(fits, is.null, logical(1)))) break
    held_out <- sum(vapply(seq_len(penalised_folds), function(k) {
      rows <- fold == k - 1L
      eta <- design[rows, , drop = FALSE] %*% fits[[k]] + offsets[rows, , drop = FALSE]
      multinomial_deviance(eta, y[rows, -1L, drop = FALSE], w[rows])
    }, numeric(1)))
    if (!is.finite(held_out) || (!is.null(chosen) && held_out > chosen$deviance)) break
    chosen <- list(penalty = penalty, deviance = held_out,
                   start = Reduce(`+`, fits) / length(fits))
  }
  chosen
}
penalised_folds <- 5L

# The multinomial deviance's Hessian (halved) in the coefficients of multinomial_newton(), class
# by class: the block of classes j and k is t(design) %*% diag(w * p[, j] * ((j == k) - p[, k]))
# %*% design, for `p` the probabilities of the classes after the first.
multinomial_hessian <- function(design, w, p) {
  n_columns <- ncol(design)
  block <- function(k) (k - 1L) * n_columns + seq_len(n_columns)
  hessian <- matrix(0, n_columns * ncol(p), n_columns * ncol(p))
  for (j in seq_len(ncol(p))) {
    for (k in j:ncol(p)) {
      curvature <- crossprod(design, design * (w * p[, j] * ((j == k) - p[, k])))
      hessian[block(j), block(k)] <- curvature
      hessian[block(k), block(j)] <- curvature
    }
  }
  hessian
}
