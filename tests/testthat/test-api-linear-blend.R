# Each network of a fit is blended with its family's linear model: it keeps a share of its
# departure from the linear predictor, chosen on the validation rows of all the fit's networks,
# and the linear model it keeps is refitted on every row.

# Data whose signal is linear, and networks too short-trained to learn it (one epoch at a tiny
# learning rate leaves them as they were drawn): every network must keep at most a small share
# of itself, and the linear model it blends with must be the family's on all rows: R's own
# fitters', or the ridge fit at its cross-validated penalty.
linear_signal <- function(n = 600) {
  set.seed(11)
  d <- data.frame(a = rnorm(n), b = runif(n), g = factor(sample(c("u", "v", "w"), n, TRUE)),
                  exposure = runif(n, 0.5, 2))
  eta <- 2 * d$a - 2 * d$b + 1.5 * (d$g == "v")
  d$y_gaussian <- 1 + eta + rnorm(n, sd = 0.3)
  d$y_binomial <- rbinom(n, 1, plogis(eta))
  d$y_poisson <- rpois(n, d$exposure * exp(eta))
  d$y_counts_1e9 <- rpois(n, 1e9 * exp(eta / 4))
  d$y_multinomial <- cut(eta + rnorm(n, sd = 0.5), c(-Inf, -0.3, 0.6, Inf),
                         labels = c("low", "mid", "high"))
  d$time <- rexp(n, exp(eta)) + 0.01
  d$status <- rbinom(n, 1, 0.8)
  d$log_exposure <- log(d$exposure)
  d
}

# The links of glm(binomial) on the person-period records of `d` (every row and interval of the
# default time grid it enters, built row by row): a row enters the interval (grid[j - 1],
# grid[j]] when alive at its start, and its record is an event when it dies there; a row censored
# within an interval leaves before it. One intercept per interval, the slopes of `terms` shared;
# the column named `offset`, if any, added to every interval's link.
interval_hazard_links <- function(d, terms, offset = NULL) {
  grid <- tessarok:::default_time_grid(cbind(time = d$time, status = d$status))
  records <- do.call(rbind, lapply(seq_len(nrow(d)), function(i) {
    lower <- c(-Inf, grid)
    entered <- which(d$time[i] > lower[seq_along(grid)])
    died_in <- d$status[i] == 1 & d$time[i] <= grid[entered]
    censored_in <- d$status[i] == 0 & d$time[i] <= grid[entered]
    keep <- !censored_in & cumsum(died_in) - died_in == 0
    if (!any(keep)) return(NULL)
    data.frame(d[i, ], interval = factor(entered[keep], seq_along(grid)),
               event = as.numeric(died_in[keep]), row.names = NULL)
  }))
  known <- if (!is.null(offset)) sprintf("offset(%s)", offset)
  model <- stats::glm(stats::reformulate(c("0 + interval", deparse(substitute(terms)), known),
                                         "event"),
                      binomial, records)
  intervals <- stats::coef(model)[paste0("interval", seq_along(grid))]
  slopes <- stats::model.matrix(stats::reformulate(deparse(substitute(terms))), d)[, -1L] %*%
    stats::coef(model)[-seq_along(grid)]
  outer(drop(slopes) + if (is.null(offset)) 0 else d[[offset]], intervals, `+`)
}

# The penalised deviance of a multinomial fit, and its minimiser found by optim(): an oracle
# that shares no code with Newton's method.
penalised_deviance <- function(coefficients, design, y, w, penalty, offsets) {
  eta <- cbind(0, design %*% coefficients + offsets)
  log_p <- eta - apply(eta, 1L, max)
  log_p <- log_p - log(rowSums(exp(log_p)))
  -2 * sum(w * y * log_p) + penalty * sum(coefficients[-1L, ]^2)
}
optim_penalised_fit <- function(design, y, w, penalty, offsets = 0) {
  k <- ncol(y) - 1L
  objective <- function(b) {
    penalised_deviance(matrix(b, ncol(design)), design, y, w, penalty, offsets)
  }
  fit <- stats::optim(numeric(ncol(design) * k), objective, method = "BFGS",
                      control = list(maxit = 1000, reltol = 1e-14))
  matrix(fit$par, ncol(design))
}

# The ridge least-squares fit, as lm() on the rows and, for each slope, a row of sqrt(penalty)
# in its column with a response of 0: an oracle that shares no code with the normal equations.
ridge_least_squares <- function(design, y, w, penalty) {
  slopes <- ncol(design) - 1L
  augmented <- rbind(design, cbind(0, diag(sqrt(penalty), slopes)))
  stats::lm.wfit(augmented, c(y, numeric(slopes)), c(w, rep(1, slopes)))$coefficients
}

# The columns the linear model of a fit of `d` on a + b + g reads: the numbers standardised,
# every level of g an indicator of 0 or 1.
linear_design <- function(d) {
  cbind(1, scale(cbind(a = d$a, b = d$b)), outer(as.character(d$g), levels(d$g), `==`) + 0)
}

# The penalty of the ridge fit of `model` on all of `y`'s rows, without weights or offsets.
chosen_penalty <- function(model, design, y) {
  n <- nrow(design)
  start <- model$start(design, y, rep(1, n), matrix(0, n, 1L))
  tessarok:::penalised_cross_validation(model, design, y, rep(1, n), matrix(0, n, NCOL(start)),
                                        start)$penalty
}

untrained_fit <- function(formula, family, data, ...) {
  set.seed(2)
  suppressWarnings(tessarok(formula, data = data, family = family, hidden = 4L, epochs = 1L,
                            learning_rate = 1e-7, validation = 0.3, ...))
}

test_that("networks that learnt nothing give way to the family's linear model, fitted on every row", {
  d <- linear_signal()
  surv <- survival::Surv(d$time, d$status)
  # The ridge fits at their cross-validated penalties, found by the oracles above.
  design <- linear_design(d)
  indicators <- function(y) outer(as.integer(y), seq_along(levels(y)), `==`) + 0
  softmax <- function(eta) exp(eta) / rowSums(exp(eta))
  least_squares <- ridge_least_squares(design, d$y_gaussian, rep(1, nrow(d)),
                                       chosen_penalty(tessarok:::gaussian_ridge, design,
                                                      matrix(d$y_gaussian)))
  two_classes <- indicators(factor(d$y_binomial))
  logistic <- optim_penalised_fit(design, two_classes, rep(1, nrow(d)),
                                  chosen_penalty(tessarok:::multinomial_ridge, design,
                                                 two_classes))
  classes <- indicators(d$y_multinomial)
  multinomial <- optim_penalised_fit(design, classes, rep(1, nrow(d)),
                                     chosen_penalty(tessarok:::multinomial_ridge, design, classes))
  cases <- list(
    gaussian = list(formula = y_gaussian ~ a + b + g, reference = drop(design %*% least_squares),
                    predicted = function(fit) predict(fit, d)),
    binomial = list(formula = factor(y_binomial) ~ a + b + g,
                    reference = stats::plogis(drop(design %*% logistic)),
                    predicted = function(fit) predict(fit, d, type = "prob")[[2L]],
                    tolerance = 1e-5),
    poisson = list(formula = y_poisson ~ a + b + g + offset(log_exposure),
                   reference = stats::fitted(stats::glm(y_poisson ~ a + b + g +
                                                          offset(log_exposure), poisson, d)),
                   predicted = function(fit) predict(fit, d)),
    # Counts this large are fitted divided by a power of two, and the linear model with them.
    "poisson, counts of 1e9" = list(formula = y_counts_1e9 ~ a + b + g,
                                    reference = stats::fitted(stats::glm(y_counts_1e9 ~ a + b + g,
                                                                         poisson, d)),
                                    predicted = function(fit) predict(fit, d)),
    multinomial = list(formula = y_multinomial ~ a + b + g,
                       reference = softmax(cbind(0, design %*% multinomial)),
                       predicted = function(fit) as.matrix(predict(fit, d, type = "prob")),
                       tolerance = 1e-5),
    # An offset() term is every class's offset, and moves no probability.
    "multinomial, with an offset" = list(
      formula = y_multinomial ~ a + b + g + offset(log_exposure),
      reference = softmax(cbind(0, design %*% multinomial)),
      predicted = function(fit) as.matrix(predict(fit, d, type = "prob")), tolerance = 1e-5),
    cox = list(formula = survival::Surv(time, status) ~ a + b + g,
               reference = scale(stats::predict(survival::coxph(surv ~ a + b + g, d,
                                                                ties = "breslow"),
                                                type = "lp"), scale = FALSE)[, 1L],
               # Centred here: the fit's centre is that of the blends it was fitted with.
               predicted = function(fit) {
                 lp <- predict(fit, d, type = "lp")
                 lp - mean(lp)
               }),
    # The logistic model of the interval hazards with one slope per column: glm() on one record
    # per row and interval the row enters.
    discrete_survival = list(formula = survival::Surv(time, status) ~ a + b + g,
                             reference = interval_hazard_links(d, a + b + g),
                             predicted = function(fit) predict(fit, d, type = "link")),
    "discrete_survival, with an offset" = list(
      formula = survival::Surv(time, status) ~ a + b + g + offset(log_exposure),
      reference = interval_hazard_links(d, a + b + g, offset = "log_exposure"),
      predicted = function(fit) predict(fit, d, type = "link"))
  )
  for (family in names(cases)) {
    case <- cases[[family]]
    fit <- untrained_fit(case$formula, sub(",.*", "", family), d)
    expect_length(fit$members, 10L)
    for (i in seq_along(fit$members)) {
      expect_lte(fit$members[[i]]$linear$share, 0.25, label = family)
      fit$members[[i]]$linear$share <- 0
    }
    expect_equal(unname(case$predicted(fit)), unname(case$reference),
                 tolerance = case$tolerance %||% 1e-6, label = family)
  }
})

test_that("the multinomial linear model is the ridge fit, and past its size the maximum-likelihood fit on the columns the rows tell apart", {
  set.seed(12)
  n <- 400
  x <- cbind(a = rnorm(n), b = rnorm(n))
  classes <- function(eta) {
    p <- exp(cbind(0, eta)) / rowSums(exp(cbind(0, eta)))
    outer(apply(p, 1L, function(q) sample(3L, 1L, prob = q)), 1:3, `==`) + 0
  }
  overlapping <- classes(cbind(x[, "a"] - x[, "b"], 2 * x[, "b"]))
  w <- runif(n, 0.5, 2)
  no_offset <- matrix(0, n, 3L)
  design <- cbind(1, x)
  # Each class on its own side of a threshold of `a`: the likelihood grows without bound.
  separated <- outer(findInterval(x[, "a"], c(-0.5, 0.5)) + 1L, 1:3, `==`) + 0
  expect_null(tessarok:::multinomial_newton(design, separated, rep(1, n)))
  for (y in list(overlapping, separated)) {
    fitted <- tessarok:::multinom_coefficients(design, y, w, no_offset)
    expect_identical(fitted, cbind(0, tessarok:::penalised_multinomial(design, y, w)))
  }
  # Offsets of each class: at the fit the penalised score of the softmax of the logits plus the
  # classes' own offsets is 0. The intercepts leave no residual, and on the slopes the residual
  # is the same multiple of every coefficient, the penalty, one of the path's.
  offsets <- matrix(rnorm(n * 3L, sd = 0.5), n, 3L)
  fitted <- tessarok:::multinom_coefficients(design, overlapping, w, offsets)
  eta <- design %*% fitted + offsets
  score <- crossprod(design, w * (overlapping - exp(eta) / rowSums(exp(eta))))[, -1L]
  expect_lt(max(abs(score[1L, ])), 1e-6)
  penalty <- score[-1L, ] / fitted[-1L, -1L]
  expect_equal(c(penalty), rep(penalty[1L], length(penalty)), tolerance = 1e-5)
  expect_true(any(abs(penalty[1L] / (sum(w) * 10^-(0:5)) - 1) < 1e-5))
  # An offset common to every class moves no probability: the model of no offset.
  expect_identical(tessarok:::multinom_coefficients(design, overlapping, w, offsets[, c(1, 1, 1)]),
                   tessarok:::multinom_coefficients(design, overlapping, w, no_offset))
  # With more than 100 coefficients (51 columns, two sets of logits) the ridge path would take
  # seconds a network, and the linear model is the maximum-likelihood fit: its score is 0.
  wide <- cbind(design, matrix(rnorm(n * 48), n))
  fitted <- tessarok:::multinom_coefficients(wide, overlapping, w, no_offset)
  expect_identical(fitted[, 1L], numeric(ncol(wide)))
  p <- exp(wide %*% fitted) / rowSums(exp(wide %*% fitted))
  expect_lt(max(abs(crossprod(wide, w * (overlapping - p)))), 1e-8)
  # Columns the rows cannot tell apart, as a factor's indicators beside the intercept give them:
  # the first of each set keeps the logits, the others get 0.
  twice <- tessarok:::multinom_coefficients(cbind(wide, x[, "a"]), overlapping, w, no_offset)
  expect_equal(twice, rbind(fitted, 0), tolerance = 1e-10)
  groups <- outer(sample(3L, n, TRUE), 1:3, `==`) + 0
  with_levels <- tessarok:::multinom_coefficients(cbind(wide, groups), overlapping, w,
                                                  no_offset)
  expect_identical(with_levels[ncol(wide) + 3L, ], numeric(3L))  # the third level: the intercept's
  expect_equal(with_levels[seq_len(ncol(wide) + 2L), ],
               tessarok:::multinom_coefficients(cbind(wide, groups[, 1:2]), overlapping, w,
                                                no_offset), tolerance = 1e-10)
  # Separable classes have no such fit, and the networks stand alone.
  expect_null(tessarok:::multinom_coefficients(wide, separated, rep(1, n), no_offset))
  # The maximum-likelihood fit takes the classes' offsets too.
  fitted <- tessarok:::multinom_coefficients(wide, overlapping, w, offsets)
  eta <- wide %*% fitted + offsets
  expect_lt(max(abs(crossprod(wide, w * (overlapping - exp(eta) / rowSums(exp(eta)))))), 1e-8)
})

test_that("past 1 000 coefficients the multinomial model is the limited-memory quasi-Newton fit", {
  set.seed(13)
  n <- 600
  x <- cbind(a = rnorm(n), b = rnorm(n))
  eta <- cbind(0, x[, "a"] - x[, "b"], 2 * x[, "b"])
  classes <- outer(apply(exp(eta), 1L, function(q) sample(3L, 1L, prob = q)), 1:3, `==`) + 0
  w <- runif(n, 0.5, 2)
  offsets <- matrix(rnorm(n * 3L, sd = 0.5), n, 3L)
  relative <- offsets[, -1L] - offsets[, 1L]
  # On a small model, where it converges, it is Newton's maximum-likelihood fit.
  design <- cbind(1, x)
  expect_equal(tessarok:::multinomial_lbfgs(design, classes, w, relative),
               tessarok:::multinomial_newton(design, classes, w, offsets = relative),
               tolerance = 1e-4)
  # 501 columns and two sets of logits: 1 002 coefficients, past Newton's.
  wide <- cbind(design, matrix(rnorm(n * 498, sd = 0.1), n))
  fitted <- tessarok:::multinom_coefficients(wide, classes, w, offsets)
  expect_identical(fitted, cbind(0, tessarok:::multinomial_lbfgs(wide, classes, w, relative)))
  # An offset common to every class moves no probability.
  expect_identical(tessarok:::multinom_coefficients(wide, classes, w, offsets[, c(1, 1, 1)]),
                   tessarok:::multinom_coefficients(wide, classes, w, matrix(0, n, 3L)))
})

test_that("a class of one or two rows leaves no network of a default fit unblended", {
  # A network's training rows hold the rare class's rows, and some fold of its ridge path none
  # (without a fit there the path had no penalty), or they hold none of them (the model of all
  # classes has no fit at all).
  set.seed(41)
  n <- 150
  d <- data.frame(a = rnorm(n), b = rnorm(n))
  d$y <- factor(ifelse(d$a + rnorm(n) > 0, "up", "down"), levels = c("down", "up", "rare"))
  for (rare in 1:2) {
    d$y[order(d$b)[seq_len(rare)]] <- "rare"
    set.seed(42)
    fit <- tessarok(y ~ a + b, data = d, hidden = 8L, epochs = 20L, progress = FALSE)
    expect_length(fit$members, 10L)
    shares <- vapply(fit$members, function(m) m$linear$share %||% NA_real_, numeric(1))
    expect_false(anyNA(shares), label = rare)
    expect_length(unique(shares), 1L)
    if (rare == 1L) {
      # The fixture holds networks whose training rows lack the class.
      lacking <- vapply(fit$members, function(m) order(d$b)[1L] %in% m$validation_rows,
                        logical(1))
      expect_true(any(lacking))
    }
  }
})

test_that("a class the rows lack gets the odds of half a row against the first class present, one the data lacks the least", {
  set.seed(14)
  n <- 300
  x <- cbind(a = rnorm(n), b = rnorm(n))
  eta <- cbind(0, x[, "a"], x[, "b"])
  seen <- outer(apply(exp(eta), 1L, function(q) sample(3L, 1L, prob = q)), 1:3, `==`) + 0
  w <- runif(n, 0.5, 2)
  design <- cbind(1, x)
  no_offset <- matrix(0, n, 5L)
  # Five classes, the first and the fourth without rows.
  y <- cbind(0, seen[, 1:2], 0, seen[, 3L])
  fitted <- tessarok:::multinom_coefficients(design, y, w, no_offset)
  expect_true(all(is.finite(fitted)))
  logits <- design %*% fitted
  # The classes present keep the logits of their own model, against the first of them.
  own <- design %*% tessarok:::multinom_coefficients(design, seen, w, no_offset[, 1:3])
  expect_equal(logits[, c(2L, 3L, 5L)] - logits[, 2L], own, tolerance = 1e-10)
  half_row <- log(0.5 / sum(w * seen[, 1L]))
  expect_equal(logits[, c(1L, 4L)] - logits[, 2L], matrix(half_row, n, 2L), tolerance = 1e-10)
  # A level no row of the data has, not only these rows, gets the least probability the loss
  # reads: no validation row can be of it.
  never <- tessarok:::multinom_coefficients(design, y, w, no_offset,
                                            seen = c(TRUE, TRUE, TRUE, FALSE, TRUE))
  logits <- design %*% never
  expect_equal(logits[, 4L] - logits[, 2L], rep(log(tessarok:::probability_floor), n),
               tolerance = 1e-10)
  expect_equal(logits[, 1L] - logits[, 2L], rep(half_row, n), tolerance = 1e-10)
  # One class alone has no model.
  expect_null(tessarok:::multinom_coefficients(design, cbind(rep(1, n), 0), w,
                                               no_offset[, 1:2]))
})

test_that("the multinomial Hessian is the derivative of the gradient, with a class near certainty", {
  set.seed(22)
  n <- 40
  design <- cbind(1, rnorm(n), rnorm(n))
  w <- runif(n, 0.5, 2)
  # Large logits of the last class put its probability near 1 on some rows; two classes are
  # the binomial model's one block.
  cases <- list(
    "four classes" = matrix(c(0.3, -0.5, 0.2, 0.1, 0.4, -0.3, 4, 3, 0), 3L, 3L),
    "two classes" = matrix(c(4, 3, 0), 3L, 1L)
  )
  for (name in names(cases)) {
    classes <- ncol(cases[[name]]) + 1L
    probabilities <- function(b) {
      eta <- cbind(0, design %*% matrix(b, 3L))
      e <- exp(eta - apply(eta, 1L, max))
      (e / rowSums(e))[, -1L, drop = FALSE]
    }
    # The gradient of the halved deviance in the logits of the classes after the first.
    gradient <- function(b) {
      y <- outer(rep_len(seq_len(classes), n), seq_len(classes), `==`)[, -1L, drop = FALSE] + 0
      -c(crossprod(design, w * (y - probabilities(b))))
    }
    h <- 1e-6
    b <- c(cases[[name]])
    numeric_hessian <- vapply(seq_along(b), function(i) {
      step <- replace(numeric(length(b)), i, h)
      (gradient(b + step) - gradient(b - step)) / (2 * h)
    }, numeric(length(b)))
    expect_gt(max(probabilities(b)), 0.99, label = name)
    hessian <- tessarok:::multinomial_hessian(design, w, probabilities(b))
    expect_true(isSymmetric(hessian), label = name)
    expect_equal(hessian, numeric_hessian, tolerance = 1e-7, label = name)
  }
})

test_that("on many rows Newton's first steps take the Hessian of a part of them", {
  # Which rows: none below twice the part, evenly spaced from the first row to the last, and
  # more where the coefficients are many.
  expect_null(tessarok:::rough_hessian_rows(8000, 30))
  rough <- tessarok:::rough_hessian_rows(9000, 30)
  expect_length(rough, 4000)
  expect_identical(range(rough), c(1, 9000))
  expect_false(anyDuplicated(rough) > 0)
  expect_length(tessarok:::rough_hessian_rows(30000, 900), 9000)
  expect_null(tessarok:::rough_hessian_rows(17000, 900))

  # The fit is the maximum-likelihood one, with weights and offsets, also where the part's
  # Hessian has no inverse: a column that is 0 on every row of the part.
  set.seed(29)
  n <- 9000
  x <- cbind(a = rnorm(n), b = rnorm(n), sparse = 0)
  unseen <- setdiff(seq_len(n), tessarok:::rough_hessian_rows(n, 12))
  x[unseen[1:300], "sparse"] <- rnorm(300)
  eta <- cbind(0, x[, "a"] - x[, "b"], 2 * x[, "b"] + x[, "sparse"])
  classes <- outer(apply(exp(eta), 1L, function(q) sample(3L, 1L, prob = q)), 1:3, `==`) + 0
  w <- runif(n, 0.5, 2)
  relative <- matrix(rnorm(n * 2L, sd = 0.3), n, 2L)
  for (columns in list(c("a", "b"), c("a", "b", "sparse"))) {
    design <- cbind(1, x[, columns])
    fitted <- tessarok:::multinomial_newton(design, classes, w, offsets = relative)
    expect_false(is.null(fitted))
    logits <- cbind(0, design %*% fitted + relative)
    p <- exp(logits) / rowSums(exp(logits))
    expect_lt(max(abs(crossprod(design, w * (classes - p)))), 1e-6)
  }
})

test_that("Newton's method gives up at the first state from which the deviance has no minimum", {
  # One row of a class that its logit b separates: the deviance 2 log(1 + exp(-b)) falls
  # towards 0 as b grows, each step adding about 1.
  evaluated <- numeric(0)
  evaluate <- function(coefficients) {
    deviance <- 2 * log1p(exp(-coefficients[1L]))
    evaluated <<- c(evaluated, deviance)
    list(coefficients = coefficients, deviance = deviance)
  }
  derivatives <- function(state) {
    p <- plogis(state$coefficients[1L])
    list(gradient = matrix(1 - p), hessian = matrix(p * (1 - p)))
  }
  bound <- 1e-3
  for (rough in list(NULL, derivatives)) {
    evaluated <- numeric(0)
    fitted <- tessarok:::newton_minimum(matrix(0), evaluate, derivatives, penalty = 0,
                                        max_iterations = 25L, tolerance = 1e-6,
                                        rough_derivatives = rough,
                                        unbounded = function(state) state$deviance < bound)
    expect_null(fitted)
    # Every step is taken whole, and the steps stop at the first deviance below the bound.
    expect_lt(evaluated[length(evaluated)], bound)
    expect_true(all(evaluated[-length(evaluated)] >= bound))
  }
  # Without the test the steps run on to their limit.
  evaluated <- numeric(0)
  expect_null(tessarok:::newton_minimum(matrix(0), evaluate, derivatives, penalty = 0,
                                        max_iterations = 25L, tolerance = 1e-6))
  expect_gte(length(evaluated), 25L)
  # The multinomial fit gives up on separable classes without a penalty; with one it has its
  # minimum, even one whose deviance is below the bound of giving up.
  set.seed(23)
  n <- 300
  design <- cbind(1, matrix(rnorm(n * 110), n))
  separable <- outer(as.integer(design[, 2L] > 0) + 1L, 1:2, `==`) + 0
  expect_null(tessarok:::multinomial_newton(design, separable, rep(1, n)))
  penalised <- tessarok:::multinomial_newton(design, separable, rep(1, n), penalty = 1e-3)
  deviance <- tessarok:::multinomial_deviance(design %*% penalised, separable[, 2L, drop = FALSE],
                                              rep(1, n))
  expect_lt(deviance, tessarok:::separated_deviance * n)
})

test_that("the penalised multinomial fit minimises its penalised deviance, offsets and weights included", {
  set.seed(21)
  n <- 150
  x <- cbind(1, a = rnorm(n), b = rnorm(n))
  w <- runif(n, 0.5, 2)
  offsets <- rnorm(n, sd = 0.3)
  cases <- list(
    "two classes, separable" = outer(as.integer(x[, "a"] > 0) + 1L, 1:2, `==`) + 0,
    "three classes, separable" = outer(findInterval(x[, "a"] - x[, "b"], c(-0.7, 0.7)) + 1L,
                                       1:3, `==`) + 0
  )
  for (name in names(cases)) {
    y <- cases[[name]]
    for (penalty in c(0.1, 5)) {
      newton <- tessarok:::multinomial_newton(x, y, w, penalty = penalty, offsets = offsets)
      oracle <- optim_penalised_fit(x, y, w, penalty, offsets)
      expect_equal(newton, oracle, tolerance = 1e-5, label = paste(name, penalty))
      # A larger penalty shrinks the slopes, never the intercepts.
      if (penalty == 5) expect_lt(sum(newton[-1L, ]^2), sum(previous[-1L, ]^2))
      previous <- newton
    }
  }
})

# Votes of 67 counties of lognormal sizes for five candidates (the last of few), with their
# total: the first candidate's votes are the total less the others', exactly, and the
# predictors are nearly collinear, as the total follows the largest of them.
county_votes <- function() {
  set.seed(7)
  n <- 67
  size <- round(exp(rnorm(n, 10, 1.2)))
  shares <- matrix(rexp(n * 5), n)
  shares[, 5] <- shares[, 5] * 0.02
  votes <- as.data.frame(round(size * shares / rowSums(shares)))
  names(votes) <- c("first", "second", "third", "fourth", "fifth")
  votes$total <- rowSums(votes)
  votes
}

test_that("a default fit of a response that is a sum of its predictors reproduces it as lm() does", {
  votes <- county_votes()
  set.seed(8)
  fit <- tessarok(first ~ ., votes)
  # Ten networks of 67 rows, whose share is 0: the fit is its linear model.
  expect_identical(vapply(fit$members, function(m) m$linear$share, numeric(1)), rep(0, 10))
  expect_lt(max(abs(predict(fit, votes) - votes$first)), 1e-6 * sd(votes$first))
})

test_that("the penalty of a ridge fit is the one of its path with the least cross-validated deviance", {
  # The held-out deviance of each penalty of the path, each fold fitted by the oracles. A fold
  # whose training rows lack a class has no fit at any penalty, and sits out.
  held_out_deviances <- function(case, w) {
    x <- case$x
    fold <- (seq_len(nrow(x)) - 1L) %% 5L
    every_class <- Filter(function(k) all(colSums(case$y[fold != k, , drop = FALSE]) > 0), 0:4)
    folds <- if (identical(case$model, tessarok:::gaussian_ridge)) 0:4 else every_class
    vapply(sum(w) * 10^-(0:(case$model$decades %||% 5L)), function(penalty) {
      sum(vapply(folds, function(k) {
        b <- case$oracle(x[fold != k, ], case$y[fold != k, , drop = FALSE], w[fold != k],
                         penalty)
        case$deviance(b, x[fold == k, , drop = FALSE], case$y[fold == k, , drop = FALSE],
                      w[fold == k])
      }, numeric(1)))
    }, numeric(1))
  }
  classes <- function(x, separate) {
    separate <- as.integer(separate)
    list(x = x, y = outer(separate + 1L, seq_len(max(separate) + 1L), `==`) + 0,
         model = tessarok:::multinomial_ridge, oracle = optim_penalised_fit,
         deviance = function(b, x, y, w) penalised_deviance(b, x, y, w, 0, 0))
  }
  least_squares <- function(x, y) {
    list(x = x, y = matrix(y), model = tessarok:::gaussian_ridge,
         oracle = function(x, y, w, penalty) ridge_least_squares(x, drop(y), w, penalty),
         deviance = function(b, x, y, w) sum(w * (y - x %*% b)^2))
  }
  # Classes a line separates with a wide margin, where the steepest fit holds on held-out rows;
  # 60 rows of 20 columns, one of them with a noisy signal, separable only because the rows are
  # few, where a small penalty fits the noise; and least squares on as few rows, where it does
  # too, on many, where every small penalty does about as well, and on one candidate's votes in
  # 67 counties, the total less the other candidates' votes: the held-out deviance rises at the
  # second penalty, then falls to nothing, and least squares, whose path is whole, goes on to
  # its last penalty, 1e-10 (the multinomial paths stop at their first rise).
  votes <- county_votes()
  set.seed(22)
  x <- cbind(1, a = rnorm(120), b = rnorm(120))
  wide <- x
  wide[, "a"] <- x[, "a"] + sign(x[, "a"])
  set.seed(23)
  few <- cbind(1, matrix(rnorm(60 * 20), 60))
  few_classes <- few[, 2L] + rnorm(60, sd = 0.5) > 0
  # Three overlapping classes, the third of one row: the fold that holds it out has no fit.
  set.seed(25)
  rare <- (x[, "b"] + rnorm(120) > 0) + 0
  rare[which.max(x[, "a"])] <- 2
  set.seed(24)
  many <- cbind(1, matrix(rnorm(500 * 3), 500))
  cases <- list(
    "separable, wide margin" = c(classes(wide, x[, "a"] > 0), penalty = 1e-5),
    "separable, few rows" = c(classes(few, few_classes), penalty = 1e-2),
    "least squares, few rows" = c(least_squares(few, few[, 2L] + rnorm(60, sd = 2)),
                                  penalty = 1e-1),
    "least squares, many rows" = c(least_squares(many, many %*% c(1, 2, -1, 0.5) + rnorm(500)),
                                   penalty = 1e-2),
    "a class of one row" = c(classes(x, rare), penalty = 1e-5),
    "least squares, a total less its other parts" = c(
      least_squares(unname(cbind(1, scale(as.matrix(votes[-1])))), votes$first),
      penalty = 1e-10)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    w <- runif(nrow(case$x), 0.5, 2)
    deviances <- held_out_deviances(case, w)
    rises <- which(diff(deviances) > 0)
    expected <- if (isTRUE(case$model$whole_path)) which.min(deviances) else
      if (length(rises)) rises[1L] else length(deviances)
    start <- case$model$start(case$x, case$y, w, NULL)
    no_offset <- matrix(0, nrow(case$x), ncol(start))
    chosen <- tessarok:::penalised_cross_validation(case$model, case$x, case$y, w, no_offset,
                                                    start)
    expect_equal(chosen$penalty, sum(w) * 10^-(expected - 1L), label = name)
    expect_equal(chosen$penalty, sum(w) * case$penalty, label = name)
    expect_equal(chosen$deviance, deviances[expected], tolerance = 1e-4, label = name)
    expect_equal(drop(tessarok:::penalised_fit(case$model, case$x, case$y, w, no_offset)),
                 unname(drop(case$oracle(case$x, case$y, w, chosen$penalty))), tolerance = 1e-5,
                 label = name)
  }
  # A least-squares fit with offsets is the fit of the response minus them.
  case <- cases[["least squares, few rows"]]
  offsets <- matrix(rnorm(nrow(case$x)))
  w <- runif(nrow(case$x), 0.5, 2)
  expect_equal(drop(tessarok:::gaussian_ridge$fit(case$x, case$y, w, 3, offsets, NULL)),
               unname(ridge_least_squares(case$x, drop(case$y - offsets), w, 3)))
})

test_that("a binomial linear model is the ridge fit, and past its size the maximum-likelihood fit where the classes do not separate", {
  set.seed(13)
  n <- 200
  x <- cbind(1, a = rnorm(n), b = rnorm(n))
  no_offset <- matrix(0, n, 1L)
  # Classes that overlap; classes on either side of a line (complete separation); and classes
  # apart but where a rounded predictor is 0, where both occur (quasi-complete). glm() warns
  # that fitted probabilities are 0 or 1 for the last two.
  rounded <- cbind(1, a = round(x[, "a"]), b = x[, "b"])
  cases <- list(
    overlapping = list(x = x, y = rbinom(n, 1, plogis(x[, "a"] - x[, "b"]))),
    complete = list(x = x, y = as.numeric(x[, "a"] + x[, "b"] > 0)),
    quasi = list(x = rounded, y = ifelse(rounded[, "a"] > 0, 1,
                                         ifelse(rounded[, "a"] < 0, 0, rbinom(n, 1, 0.5))))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    y <- matrix(case$y)
    if (name != "overlapping") {
      expect_match(warnings_of(stats::glm.fit(case$x, y, family = stats::binomial())),
                   "numerically 0 or 1", all = FALSE, label = name)
    }
    penalised <- suppressWarnings(
      tessarok:::binomial_coefficients(case$x, y, rep(1, n), no_offset)
    )
    expect_equal(penalised, drop(tessarok:::penalised_multinomial(case$x, cbind(1 - y, y),
                                                                  rep(1, n))), label = name)
    expect_true(all(is.finite(penalised)), label = name)
  }
  # Past 100 columns the ridge path would take seconds a network: the maximum-likelihood fit
  # where it exists (glm()'s, converged further than its default stops), none where the
  # classes separate.
  set.seed(15)
  many <- 2000
  wide <- cbind(1, matrix(rnorm(many * 100), many))
  overlapping <- matrix(rbinom(many, 1, plogis(wide[, 2L] - wide[, 3L])))
  converged <- stats::glm.fit(wide, overlapping, family = stats::binomial(),
                              control = stats::glm.control(epsilon = 1e-14, maxit = 50))
  expect_equal(tessarok:::binomial_coefficients(wide, overlapping, rep(1, many),
                                                matrix(0, many, 1L)),
               converged$coefficients, tolerance = 1e-10)
  expect_null(suppressWarnings(
    tessarok:::binomial_coefficients(wide, matrix(as.numeric(wide[, 2L] > 0)), rep(1, many),
                                     matrix(0, many, 1L))
  ))
  # A default fit on separable classes blends its ten networks with the penalised fit, refitted
  # on all rows.
  d <- data.frame(a = x[, "a"], b = x[, "b"], y = factor(cases$complete$y))
  set.seed(14)
  fit <- tessarok(y ~ a + b, data = d, hidden = 4L, epochs = 1L, learning_rate = 1e-6,
                  progress = FALSE)
  expect_identical(length(fit$members), 10L)
  design <- cbind(1, scale(as.matrix(d[c("a", "b")])))
  all_rows <- drop(tessarok:::penalised_multinomial(design, cbind(1 - cases$complete$y,
                                                                  cases$complete$y),
                                                    rep(1, n)))
  for (member in fit$members) {
    expect_lte(member$linear$share, 0.25)
    expect_equal(drop(member$linear$coefficients), all_rows, tolerance = 1e-6)
  }
})

test_that("past 1 000 columns the gaussian, Poisson and Cox models have no fit", {
  set.seed(16)
  n <- 30
  design <- function(columns) cbind(1, matrix(rnorm(n * (columns - 1L)), n))
  y <- matrix(rpois(n, 3))
  survival <- cbind(time = rexp(n), status = rbinom(n, 1, 0.7))
  fitters <- list(
    gaussian = function(x) tessarok:::gaussian_coefficients(x, y, rep(1, n), matrix(0, n, 1L)),
    poisson = function(x) tessarok:::poisson_glm_coefficients(x, y, rep(1, n), matrix(0, n, 1L)),
    cox = function(x) tessarok:::coxph_coefficients(x, survival, rep(1, n), matrix(0, n, 1L))
  )
  for (name in names(fitters)) {
    expect_null(fitters[[name]](design(1001L)), label = name)
  }
  # At the limit the least-squares fit stands, its coefficients beyond the rows' rank NA.
  at_limit <- suppressWarnings(fitters$gaussian(design(1000L)))
  expect_length(at_limit, 1000L)
  expect_equal(sum(!is.na(at_limit)), n)
})

# Counts of 0 on the rows of one level (the indicator r) and Poisson counts elsewhere: the
# likelihood's maximum is at a coefficient of minus infinity for r.
vanishing_level <- function(n = 120) {
  set.seed(31)
  level <- rep(c("p", "q", "r"), length.out = n)
  d <- data.frame(a = rnorm(n), q = as.numeric(level == "q"), r = as.numeric(level == "r"),
                  exposure = runif(n, 0.5, 2))
  d$y <- ifelse(d$r == 1, 0L, rpois(n, d$exposure * exp(0.5 + 0.8 * d$a + 0.5 * d$q)))
  d$log_exposure <- log(d$exposure)
  d
}

test_that("the penalised Poisson fit minimises its penalised deviance, offsets and weights included", {
  d <- vanishing_level()
  x <- cbind(1, a = d$a, q = d$q, r = d$r)
  w <- runif(nrow(d), 0.5, 2)
  y <- matrix(d$y)
  offsets <- matrix(d$log_exposure)
  # The penalised deviance written out, minimised by optim(): shares no code with Newton's.
  poisson_penalised_deviance <- function(b, penalty) {
    mean <- exp(drop(x %*% b) + d$log_exposure)
    2 * sum(w * (ifelse(d$y > 0, d$y * log(d$y / mean), 0) - (d$y - mean))) +
      penalty * sum(b[-1L]^2)
  }
  start <- tessarok:::poisson_ridge$start(x, y, w, offsets)
  expect_equal(start[1L], log(sum(w * d$y) / sum(w * d$exposure)))
  for (penalty in c(0.1, 5)) {
    oracle <- stats::optim(numeric(4), poisson_penalised_deviance, penalty = penalty,
                           method = "BFGS", control = list(maxit = 1000, reltol = 1e-14))$par
    newton <- tessarok:::poisson_newton(x, y, w, penalty, offsets, start)
    expect_equal(drop(newton), oracle, tolerance = 1e-5, label = penalty)
  }
  # Without a penalty the level's coefficient never stops falling: no fit.
  expect_null(tessarok:::poisson_newton(x, y, w, 0, offsets, start))
  # Nothing to fit where every count is 0.
  expect_null(tessarok:::poisson_ridge$start(x, 0 * y, w, offsets))
})

test_that("a Poisson linear model whose counts vanish on a level is the penalised fit", {
  d <- vanishing_level()
  x <- cbind(1, a = d$a, q = d$q, r = d$r)
  w <- rep(1, nrow(d))
  offsets <- matrix(d$log_exposure)
  glm_fit <- function(y, x) {
    suppressWarnings(stats::glm.fit(x, y, offset = d$log_exposure, family = stats::poisson()))
  }
  # Where the maximum exists the linear model is glm()'s, to the last bit, a column the others
  # make (a level's indicator beside the intercept and the other levels') left at 0.
  counts <- rpois(nrow(d), d$exposure * exp(0.5 + 0.8 * d$a))
  one_hot <- cbind(x, p = 1 - d$q - d$r)
  expect_identical(tessarok:::poisson_glm_coefficients(one_hot, matrix(counts), w, offsets),
                   cbind(glm_fit(counts, one_hot)$coefficients))
  # Where it does not, glm() stops at a coefficient of r near -20, and the linear model is the
  # penalised fit with the cross-validated penalty, on the one-hot columns as on the others.
  expect_lt(glm_fit(d$y, x)$coefficients[["r"]], -15)
  vanishing <- tessarok:::poisson_glm_coefficients(x, matrix(d$y), w, offsets)
  expect_equal(vanishing,
               tessarok:::penalised_fit(tessarok:::poisson_ridge, x, matrix(d$y), w, offsets))
  expect_true(all(is.finite(vanishing)) && vanishing[4L] > -15)
  # On a factor's indicators, every level's indicator is penalised, so the fit does not depend
  # on which level comes last (and would stand for the intercept, were its column left out).
  links <- function(columns) {
    design <- one_hot[, columns]
    drop(design %*% tessarok:::poisson_glm_coefficients(design, matrix(d$y), w, offsets))
  }
  expect_equal(links(c(1, 2, 3, 4, 5)), links(c(1, 2, 5, 3, 4)), tolerance = 1e-6)
  # A default fit of ten networks blends each with the penalised fit, on every row for the
  # kept one.
  set.seed(32)
  # Networks that train for an epoch at a tiny rate learn nothing, and say so.
  fit <- suppressWarnings(tessarok(y ~ a + q + r + offset(log_exposure), data = d,
                                   family = "poisson", hidden = 4L, epochs = 1L,
                                   learning_rate = 1e-6, progress = FALSE))
  expect_length(fit$members, 10L)
  # Indicators are read as they are, 0 or 1.
  design <- cbind(1, scale(d$a), d$q, d$r)
  all_rows <- tessarok:::penalised_fit(tessarok:::poisson_ridge, design, matrix(d$y), w, offsets)
  for (member in fit$members) {
    expect_lte(member$linear$share, 0.25)
    expect_equal(member$linear$coefficients, all_rows, tolerance = 1e-6)
  }
})

test_that("the printed fit says which share its networks keep", {
  d <- linear_signal()
  fit <- untrained_fit(y_gaussian ~ a + b + g, "gaussian", d)
  share <- fit$members[[1L]]$linear$share
  expect_output(print(fit), paste0("Linear blend: the 10 networks keep a share of ", share,
                                   ", chosen together (the losses"), fixed = TRUE)
  # A network whose own linear model could not be fitted stands alone.
  fit$members[[2L]]$linear <- NULL
  expect_output(print(fit), sprintf("each network keeps a share of %s, 1 (not blended), %s",
                                    share, share), fixed = TRUE)
  one <- untrained_fit(y_gaussian ~ a + b + g, "gaussian", d, ensemble = 1L)
  expect_output(print(one), paste0("Linear blend: the network keeps a share of ",
                                   one$members[[1L]]$linear$share, " (the losses are its own)"),
                fixed = TRUE)
})

test_that("the printed fit says why no network is blended, and nothing when the blend was not asked for", {
  d <- linear_signal(120)
  # 120 rows of 60 columns of noise: three classes are separable, and the 122 coefficients are
  # more than the ridge fit takes.
  set.seed(8)
  wide <- data.frame(y_multinomial = d$y_multinomial, matrix(rnorm(120 * 60), 120))
  cases <- list(
    "separable, past the ridge fit's size" = list(
      formula = y_multinomial ~ ., data = wide, arguments = list(),
      says = "none, the linear model could not be fitted to these data"),
    "no validation rows" = list(formula = y_gaussian ~ a + b, arguments = list(validation = 0),
                                says = "none, no validation rows to choose a share on"),
    "no hidden layers" = list(formula = y_gaussian ~ a + b, arguments = list(hidden = 0L),
                              says = "none, a network without hidden layers is linear already"),
    "group terms" = list(formula = y_poisson ~ a + b, arguments = list(groups = "g"),
                         says = "none, the linear model has no group terms"),
    "switched off" = list(formula = y_gaussian ~ a + b, arguments = list(linear_blend = FALSE),
                          says = NULL)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    set.seed(7)
    fit <- suppressWarnings(do.call(tessarok, c(list(case$formula, data = case$data %||% d,
                                                     epochs = 3L, progress = FALSE),
                                                case$arguments)))
    printed <- capture.output(print(fit))
    blend <- grep("^Linear blend", printed, value = TRUE)
    if (is.null(case$says)) {
      expect_length(blend, 0L)
    } else {
      expect_match(blend, paste0("Linear blend: ", case$says), fixed = TRUE, label = name)
    }
  }
})

# The links each network of `fit` gives alone, by type.
network_alone <- function(fit, new_data, type) {
  lapply(ensemble_members(fit), function(member) {
    member$members[[1L]]$linear <- NULL
    predict(member, new_data, type = type)
  })
}

test_that("every prediction keeps each network's share of its departure from the linear predictor", {
  d <- linear_signal(120)
  cases <- list(
    gaussian = list(formula = y_gaussian ~ a + b, link = "numeric", response = NULL),
    poisson = list(formula = y_poisson ~ a + offset(log_exposure), link = "link",
                   response = "numeric", inverse = exp),
    binomial = list(formula = factor(y_binomial) ~ a + b, link = "link", response = "prob",
                    inverse = function(eta) cbind(1 - stats::plogis(eta), stats::plogis(eta))),
    multinomial = list(formula = y_multinomial ~ a + b, link = "link", response = "prob",
                       inverse = function(eta) exp(eta) / rowSums(exp(eta))),
    cox = list(formula = survival::Surv(time, status) ~ a + b, link = "lp", response = "risk",
               inverse = exp),
    # Survival at the time grid: the product of one minus the hazards of the intervals so far.
    discrete_survival = list(formula = survival::Surv(time, status) ~ a + b, link = "link",
                             response = "survival",
                             inverse = function(eta) t(apply(1 - stats::plogis(eta), 1L, cumprod)))
  )
  for (family in names(cases)) {
    case <- cases[[family]]
    set.seed(4)
    fit <- suppressWarnings(tessarok(case$formula, data = d, family = family, hidden = 4L,
                                     epochs = 5L, learning_rate = 0.01))
    k <- length(fit$members)
    expect_identical(k, 10L)
    shares <- rep_len(c(0.25, 0.5, 0.75), k)
    # Each network is given a linear model that predicts a constant (the intercepts below) and
    # its own share, so that the blend is known by hand.
    intercepts <- seq(0.2, by = 0.3, length.out = fit$n_outputs)
    for (i in seq_along(fit$members)) {
      coefficients <- matrix(0, length(fit$scaling$center) + 1L, fit$n_outputs)
      coefficients[1L, ] <- intercepts
      fit$members[[i]]$linear <- list(share = shares[[i]], coefficients = coefficients)
    }
    alone <- network_alone(fit, d, case$link)
    # The constant on the scale of the link each type reports.
    constant <- switch(family,
      gaussian = fit$outcome$center + fit$outcome$scale * intercepts,
      poisson = intercepts + d$log_exposure + log(fit$outcome$scale),
      cox = intercepts,
      matrix(intercepts, nrow(d), fit$n_outputs, byrow = TRUE)
    )
    member_links <- lapply(seq_along(alone), function(i) {
      centre <- if (family == "cox") fit$members[[i]]$lp_center else 0
      shares[[i]] * (as.matrix(alone[[i]]) + centre) + (1 - shares[[i]]) * constant - centre
    })
    expected_link <- Reduce(`+`, member_links) / k
    expect_equal(unname(as.matrix(predict(fit, d, type = case$link))), unname(expected_link),
                 tolerance = 1e-10, label = paste(family, case$link))
    if (is.null(case$response)) next
    expected <- Reduce(`+`, lapply(member_links, case$inverse)) / k
    expect_equal(unname(as.matrix(predict(fit, d, type = case$response))), unname(expected),
                 tolerance = 1e-10, label = paste(family, case$response))
  }
})

test_that("a signal the linear model cannot follow keeps the networks nearly whole", {
  set.seed(8)
  d <- data.frame(a = runif(800, -2, 2), b = runif(800, -2, 2))
  d$y <- sin(3 * d$a) * cos(2 * d$b) + rnorm(800, sd = 0.05)
  fit <- tessarok(y ~ a + b, data = d)
  shares <- vapply(fit$members, function(member) member$linear$share, numeric(1))
  expect_true(all(shares >= 0.75), info = paste(shares, collapse = ", "))
})

test_that("the networks keep the share whose blend has the least loss on all their validation rows", {
  # Squared errors against y = 0 with the linear model at 1 on every row. The network at 0
  # everywhere wins on every row (no error) and is kept whole. The network at 0, 0, 0, 2 is best
  # at share 1/2 (losses 1/4, 1/4, 1/4, 9/4: mean 3/4 against the linear model's 1 and the
  # network's 1). The network at 0, 1/2, -1/2, 1/5 is best at 0.9 (mean loss 0.1284, whole
  # 0.135, 0.8 0.1424), and at 0, 1/5, -1/5, 0 whole (0.02, 0.9 0.0262). A network no better
  # than the linear model anywhere leaves it alone, and one that is the linear model ties every
  # share, which goes to the linear model. The networks fit their training rows (targets 1)
  # exactly, but for one at 3 there, no better than the model without predictors (at -1): however
  # well its validation rows come out, it has learnt nothing, and the linear model, which does as
  # well as that model on the validation rows, stands alone. Where that model is at 0, it fits
  # the validation rows exactly and the linear model is far worse than none: the fit is the
  # model without predictors, at share 0.
  cases <- list(
    "clear win" = list(network = c(0, 0, 0, 0), share = 1),
    "best halfway" = list(network = c(0, 0, 0, 2), share = 0.5),
    "best at nine tenths" = list(network = c(0, 0.5, -0.5, 0.2), share = 0.9),
    "best whole, if narrowly" = list(network = c(0, 0.2, -0.2, 0), share = 1),
    "network worse" = list(network = c(2, 2, 2, 2), share = 0),
    "a tie" = list(network = c(1, 1, 1, 1), share = 0),
    "learnt nothing" = list(network = c(0, 0, 0, 0), training = 3, marginal = -1, share = 0),
    "learnt nothing, the linear model worse than none" =
      list(network = c(0, 0, 0, 0), training = 3, marginal = 0, share = 0, without = TRUE)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    n <- length(case$network)
    # The first n rows train the network's linear model, which is then 1 everywhere; the last n
    # are its validation rows.
    target <- list(family = "gaussian", y = matrix(c(rep(1, n), rep(0, n))), n_outputs = 1L)
    data <- list(target = target, n = 2L * n, offsets = NULL, weights = NULL,
                 marginal = case$marginal %||% 0, grouping = list(names = character(0)))
    run <- list(validation_rows = n + seq_len(n), settings = list(hidden = 4L),
                x = matrix(0, 2L * n, 1L), scaling = list(center = c(a = 0)))
    network <- matrix(c(rep(case$training %||% 1, n), case$network))
    candidate <- tessarok:::share_candidates(data, run, network)
    chosen <- tessarok:::choose_blend(list(candidate, candidate))
    expect_identical(chosen[c("share", "without_predictors")],
                     list(share = case$share, without_predictors = case$without %||% FALSE),
                     label = name)
  }
})

test_that("a default fit to a few rows of noise, whose networks learn nothing, is the linear model", {
  set.seed(2)
  d <- data.frame(y = rnorm(15), x = rnorm(15))
  set.seed(102)
  expect_no_warning(fit <- tessarok(y ~ x, data = d))
  expect_length(fit$members, 10L)
  expect_identical(unique(vapply(fit$members, function(m) m$linear$share, numeric(1))), 0)
  kept <- fit$members[[1]]$linear$coefficients
  x <- cbind(1, (d$x - mean(d$x)) / sd(d$x))
  expect_equal(predict(fit, d), drop(x %*% kept) * sd(d$y) + mean(d$y), tolerance = 1e-12)
  expect_match(capture.output(print(fit)), "^14 training rows, 1 validation row per network",
               all = FALSE)
})

test_that("noise counts on many skewed columns, where networks and linear model both fail, get the model without predictors", {
  # 30 rows of 12 exponential predictors and Poisson counts of mean 3 that none of them moves:
  # the networks learn nothing, and glm()'s maximum likelihood on nearly as many columns as
  # rows predicts the validation rows far worse than the mean count does.
  set.seed(16)
  d <- data.frame(y = rpois(30, 3), matrix(rexp(30 * 12), 30))
  new_rows <- data.frame(y = 0, matrix(rexp(200 * 12), 200))
  set.seed(116)
  fit <- suppressWarnings(tessarok(y ~ ., data = d, family = "poisson"))
  expect_length(fit$members, 10L)
  expect_true(all(vapply(fit$members, function(m) isTRUE(m$linear$without_predictors),
                         logical(1))))
  expect_identical(unique(vapply(fit$members, function(m) m$linear$share, numeric(1))), 0)
  expect_equal(unname(fitted(fit)), rep(mean(d$y), 30), tolerance = 1e-12)
  expect_equal(unname(predict(fit, new_rows)), rep(mean(d$y), 200), tolerance = 1e-12)
  glm_means <- predict(glm(y ~ ., poisson, d), new_rows, type = "response")
  expect_gt(max(glm_means) / mean(d$y), 10)
  expect_match(capture.output(print(fit)), "the model without predictors alone", all = FALSE)
})

test_that("a fit that is its linear model alone does not warn about networks that trained", {
  # On 50 rows the networks' stopping epoch is the first, where two of them are still near their
  # random start and predict their training rows worse than the model without predictors,
  # though they fit them better in later epochs: the fit keeps none of them.
  set.seed(1)
  warned <- warnings_of(fit <- tessarok(sr ~ ., data = LifeCycleSavings))
  expect_identical(warned, character(0))
  expect_identical(unique(vapply(fit$members, function(m) m$linear$share, numeric(1))), 0)
  expect_identical(unique(vapply(fit$members, `[[`, 0L, "best_epoch")), 1L)
  # Without the blend those networks are the fit, and are reported.
  set.seed(1)
  warned <- warnings_of(tessarok(sr ~ ., data = LifeCycleSavings, linear_blend = FALSE))
  expect_gte(length(grep("worse than the model without predictors", warned)), 1L)
})

test_that("a Cox share is judged on one partial likelihood over the validation rows of all networks", {
  # Two networks on 40 rows, each validated on its own ten. Their links differ by an output
  # bias of 5, which a Cox network is free to have: centred, the rows of both form one set of
  # risk sets, and the loss of each share is that of coxph() with the pooled links as offset.
  set.seed(3)
  n <- 40L
  x <- matrix(rnorm(n), n, 1L)
  target <- list(family = "cox", n_outputs = 1L,
                 y = cbind(time = rexp(n, exp(x[, 1])), status = rbinom(n, 1, 0.7)))
  data <- list(target = target, n = n, offsets = NULL, weights = NULL, marginal = 0,
               grouping = list(names = character(0)))
  candidate <- function(rows, network) {
    run <- list(validation_rows = rows, settings = list(hidden = 4L), x = x,
                scaling = list(center = c(a = 0)))
    tessarok:::share_candidates(data, run, matrix(network))
  }
  curved <- sin(3 * x[, 1])
  candidates <- list(candidate(1:10, curved), candidate(11:20, curved + 5))
  pooled <- tessarok:::pooled_share_losses(candidates)
  rows <- 1:20
  for (i in seq_along(tessarok:::linear_shares)) {
    links <- unlist(lapply(candidates, function(c) c$links[[i]]))
    oracle <- survival::coxph(survival::Surv(target$y[rows, "time"], target$y[rows, "status"]) ~
                                offset(links), ties = "breslow")
    expect_equal(sum(pooled$losses[, i] * pooled$weight), -oracle$loglik[1], tolerance = 1e-10,
                 label = paste("share", tessarok:::linear_shares[i]))
  }
  # The network's bias does not move the choice; judged within each network's own ten rows, the
  # risk sets would be half as large and the losses other.
  shifted <- list(candidate(1:10, curved), candidate(11:20, curved - 7))
  expect_equal(tessarok:::pooled_share_losses(shifted), pooled, tolerance = 1e-12)
  expect_identical(tessarok:::choose_blend(shifted)$share,
                   tessarok:::choose_blend(candidates)$share)
  apart <- rbind(tessarok:::pooled_share_losses(candidates[1])$losses,
                 tessarok:::pooled_share_losses(candidates[2])$losses)
  expect_gt(max(abs(apart - pooled$losses)), 0.01)
})

test_that("there is no blend without validation rows, without hidden layers, with group terms or when switched off", {
  d <- linear_signal(120)
  cases <- list(
    "no validation rows" = list(formula = y_gaussian ~ a + b, family = "gaussian",
                                arguments = list(validation = 0)),
    "no hidden layers" = list(formula = y_binomial ~ a + b, family = "binomial",
                              arguments = list(hidden = 0)),
    "group terms" = list(formula = y_poisson ~ a + b, family = "poisson",
                         arguments = list(groups = "g")),
    # No row enters the grid's last interval, whose hazard the logistic model cannot estimate.
    "discrete-time grid past the follow-up" = list(
      formula = survival::Surv(time, status) ~ a + b, family = "discrete_survival",
      arguments = list(time_grid = c(stats::median(d$time), max(d$time), 2 * max(d$time)))),
    "switched off" = list(formula = y_multinomial ~ a + b, family = "multinomial",
                          arguments = list(linear_blend = FALSE))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    fit <- function(blend) {
      set.seed(6)
      suppressWarnings(do.call(tessarok, c(list(case$formula, data = d, family = case$family,
                                                epochs = 5L, linear_blend = blend),
                                           case$arguments[setdiff(names(case$arguments),
                                                                  "linear_blend")])))
    }
    blended <- fit(case$arguments$linear_blend %||% TRUE)
    for (member in blended$members) expect_null(member$linear, label = name)
    expect_identical(predict(blended, d), predict(fit(FALSE), d), label = name)
  }
})
