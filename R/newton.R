# Newton's method for the linear models of the blend (R/linear_blend.R) that R's fitters do not
# serve: the discrete-time model's interval hazards, the multinomial model, and the ridge fits of
# the multinomial and Poisson models (R/ridge_fit.R). Each minimises a convex deviance, so a
# Newton step that would raise it has overshot and is halved. A multinomial model too large for
# Newton's Hessian is fitted by a quasi-Newton method of limited memory (multinomial_lbfgs()).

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

# Newton's method from `start` on a convex deviance plus `penalty` times the sum of the squared
# slopes (every coefficient but those of the first row, the intercepts): `evaluate(coefficients)`
# gives a state with the deviance (halved_step()), `derivatives(state)` the deviance's gradient
# (of minus its half) and Hessian (of its half), whose Cholesky factor solves for each step. The
# coefficients once a step is within `tolerance` of them, or NULL where the minimum was not
# reached: a Hessian that is not positive definite, a step that no halving makes lower, or
# `max_iterations` steps.
#
# `rough_derivatives`, where given, are the same but for a Hessian that is cheaper and close to
# the true one (rough_hessian_rows()). Far from the minimum a step needs only its direction and
# rough length, so the steps are taken with it until one is within `rough_tolerance` of the
# coefficients, or a step fails; the true Hessian's steps then finish from there, so that the
# minimum and the test of having reached it are those of Newton's method.
#
# `unbounded(state)`, where given, says that the steps have reached a state from which the
# deviance falls towards a bound no coefficients reach (separable classes): NULL from there on.
newton_minimum <- function(start, evaluate, derivatives, penalty, max_iterations, tolerance,
                           rough_derivatives = NULL, rough_tolerance = 0.1,
                           unbounded = function(state) FALSE) {
  slopes <- row(start) > 1L
  penalised <- function(coefficients) {
    state <- evaluate(coefficients)
    state$deviance <- state$deviance + penalty * sum(coefficients[slopes]^2)
    state
  }
  state <- penalised(start)
  if (!is.null(rough_derivatives)) {
    for (iteration in seq_len(max_iterations)) {
      step <- newton_step(state, rough_derivatives, penalty, slopes)
      accepted <- if (!is.null(step)) halved_step(state, step, penalised)
      if (is.null(accepted)) break
      small <- max(abs(step)) <= rough_tolerance * (1 + max(abs(state$coefficients)))
      state <- accepted
      if (unbounded(state)) return(NULL)
      if (small) break
    }
  }
  for (iteration in seq_len(max_iterations)) {
    step <- newton_step(state, derivatives, penalty, slopes)
    if (is.null(step)) return(NULL)
    if (max(abs(step)) <= tolerance * (1 + max(abs(state$coefficients)))) {
      return(state$coefficients + step)
    }
    state <- halved_step(state, step, penalised)
    if (is.null(state) || unbounded(state)) return(NULL)
  }
  NULL
}

# The penalised Newton step from `state` (newton_minimum()), or NULL where the Hessian is not
# positive definite.
newton_step <- function(state, derivatives, penalty, slopes) {
  slope <- derivatives(state)
  gradient <- slope$gradient - penalty * slopes * state$coefficients
  hessian <- slope$hessian
  diag(hessian) <- diag(hessian) + penalty * c(slopes)
  factor <- tryCatch(chol(hessian), error = function(e) NULL)
  if (is.null(factor)) return(NULL)
  step <- state$coefficients
  step[] <- backsolve(factor, backsolve(factor, c(gradient), transpose = TRUE))
  step
}

# The rows, evenly spaced, of a Hessian taken on part of them for the first steps of Newton's
# method (newton_minimum()), or NULL where there are too few rows for that to save much. A
# Hessian's cost is the rows times the square of the coefficients, and far from the minimum
# every few rows per coefficient tell its shape well enough: on 20 000 rows of 26 classes (425
# coefficients) the steps on 4 000 of them, then two or three on all, reached the same
# coefficients (to 1e-11) at a third of the time, 0.8 s instead of 2.2.
rough_hessian_rows <- function(n_rows, n_coefficients) {
  rows <- max(rough_hessian_min_rows, rough_rows_per_coefficient * n_coefficients)
  if (n_rows > 2 * rows) round(seq(1, n_rows, length.out = rows))
}
rough_hessian_min_rows <- 4000L
rough_rows_per_coefficient <- 10L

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
  evaluate <- function(coefficients) {
    eta <- design %*% coefficients + offsets
    log_normaliser <- multinomial_log_normaliser(eta)
    list(coefficients = coefficients, eta = eta, log_normaliser = log_normaliser,
         deviance = multinomial_deviance(eta, others, w, log_normaliser))
  }
  # The derivatives with the Hessian of the rows `rough` alone, scaled to the weight of all.
  derivatives_on <- function(rough = NULL) {
    function(state) {
      p <- exp(state$eta - state$log_normaliser)
      hessian <- if (is.null(rough)) multinomial_hessian(design, w, p) else
        multinomial_hessian(design[rough, , drop = FALSE], w[rough], p[rough, , drop = FALSE]) *
          (sum(w) / sum(w[rough]))
      list(gradient = crossprod(design, w * (others - p)), hessian = hessian)
    }
  }
  rough <- rough_hessian_rows(nrow(design), length(start))
  # Without a penalty, a deviance below `separated_deviance` of the rows' weight gives nearly
  # every row its own class at a probability above 0.999: the classes are separable (but
  # perhaps for a row or two), and each further step only takes the deviance down by a factor
  # of e, up to the last of its 25 (on 1 700 rows that a factor of 294 patients separates, it
  # fell below after 8).
  separated <- function(state) penalty == 0 && state$deviance < separated_deviance * sum(w)
  newton_minimum(start, evaluate, derivatives_on(), penalty, max_iterations, tolerance,
                 rough_derivatives = if (!is.null(rough)) derivatives_on(rough),
                 unbounded = separated)
}
separated_deviance <- 1e-3

# The multinomial fit of multinomial_newton() without a penalty, by at most `max_iterations`
# steps of limited-memory BFGS (stats::optim()) from logits of 0, for models whose Hessian would
# be too large to form: its iterations each cost a pass of the rows, where the full quasi-Newton
# update of nnet::multinom() costs the square of the coefficients (a 1 430-row fit of 32 classes
# and 59 columns, 1 829 coefficients: 0.25 s a fit against 6). Where the likelihood has no
# maximum the steps stop at the limit, or where the deviance no longer falls by a relative
# 2e-9 (optim()'s default), with the logits they have.
multinomial_lbfgs <- function(design, y, w, offsets, max_iterations = 100L) {
  others <- y[, -1L, drop = FALSE]
  logit_matrix <- function(b) matrix(b, ncol(design), ncol(others))
  links <- function(b) design %*% logit_matrix(b) + offsets
  half_deviance <- function(b) multinomial_deviance(links(b), others, w) / 2
  gradient <- function(b) {
    eta <- links(b)
    -c(crossprod(design, w * (others - exp(eta - multinomial_log_normaliser(eta)))))
  }
  fit <- stats::optim(numeric(ncol(design) * ncol(others)), half_deviance, gradient,
                      method = "L-BFGS-B", control = list(maxit = max_iterations))
  logit_matrix(fit$par)
}

# The Poisson model log(mean) = design %*% coefficients + offsets for counts `y` (one column)
# and positive weights `w`, with `penalty` times the sum of the squared slopes added to its
# deviance, by Newton's method from `start` (a ncol(design) x 1 matrix); NULL where its minimum
# was not reached, as where counts vanish without a penalty (poisson_glm_coefficients()).
poisson_newton <- function(design, y, w, penalty, offsets, start, max_iterations = 25L,
                           tolerance = 1e-6) {
  evaluate <- function(coefficients) {
    eta <- design %*% coefficients + offsets
    list(coefficients = coefficients, eta = eta, deviance = poisson_deviance(eta, y, w))
  }
  derivatives <- function(state) {
    mean <- exp(state$eta)
    list(gradient = crossprod(design, w * (y - mean)),
         hessian = crossprod(design, design * drop(w * mean)))
  }
  newton_minimum(start, evaluate, derivatives, penalty, max_iterations, tolerance)
}

# The Poisson deviance of log means `eta` for counts `y` and weights `w`; a count of 0 adds only
# its mean.
poisson_deviance <- function(eta, y, w) {
  observed <- ifelse(y > 0, y * (log(y) - eta), 0)
  2 * sum(w * (observed - (y - exp(eta))))
}

# The multinomial deviance of logits `eta` against the first class, for indicator rows `others`
# of the other classes and weights `w`.
multinomial_deviance <- function(eta, others, w, log_normaliser = multinomial_log_normaliser(eta)) {
  -2 * sum(w * (rowSums(others * eta) - log_normaliser))
}

# log(1 + sum(exp(eta))) of each row of logits against the first class, without overflow: the
# largest of 0 and the row's logits taken out.
multinomial_log_normaliser <- function(eta) {
  top <- pmax(0, row_max(eta))
  top + log(exp(-top) + rowSums(exp(eta - top)))
}

# The multinomial deviance's Hessian (halved) in the coefficients of multinomial_newton(), class
# by class: the block of classes j and k is t(design) %*% diag(w * p[, j] * ((j == k) - p[, k]))
# %*% design, for `p` the probabilities of the classes after the first. The blocks off the
# diagonal are minus the cross products of the columns design * sqrt(w) * p[, j] of all classes,
# taken in one product (with 26 classes, half the time of a product per pair of classes);
# the diagonal blocks are formed on their own, since as a difference of two such products they
# would lose their digits where a probability is near 1.
multinomial_hessian <- function(design, w, p) {
  n_columns <- ncol(design)
  hessian <- if (ncol(p) == 1L) {
    # Two classes (the binomial model) have one block, the diagonal one.
    matrix(0, n_columns, n_columns)
  } else {
    # The design's values recycle over the classes' columns: one element-wise product of n x
    # (columns x classes) values, in half the time of binding a product per class together.
    -crossprod(as.vector(design) * (sqrt(w) * p)[, rep(seq_len(ncol(p)), each = n_columns)])
  }
  for (j in seq_len(ncol(p))) {
    block <- (j - 1L) * n_columns + seq_len(n_columns)
    hessian[block, block] <- crossprod(design, design * (w * p[, j] * (1 - p[, j])))
  }
  hessian
}
