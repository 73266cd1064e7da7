# Learning works: a network without hidden layers is a generalised linear model, so full-batch
# training must reach the maximum-likelihood fit that R's own fitters find.

fit_linear <- function(x, y, output_code, epochs = 400L, learning_rate = 0.05, ...) {
  set.seed(1)
  train_muted(x, y, output_code = output_code, epochs = epochs, batch_size = nrow(x),
                learning_rate = learning_rate, lr_schedule = "cosine", ...)
}

test_that("squared error, logistic and Poisson fits reproduce glm", {
  d <- linear_data(300, seed = 11)
  set.seed(12)
  exposure <- runif(300, 0.5, 2)
  cases <- list(
    gaussian = list(code = 0L, y = d$eta + rnorm(300, sd = 0.5), family = gaussian(),
                    offset = NULL),
    binomial = list(code = 1L, y = rbinom(300, 1, plogis(d$eta)), family = binomial(),
                    offset = NULL),
    poisson = list(code = 4L, y = rpois(300, exposure * exp(d$eta)), family = poisson(),
                   offset = log(exposure)))
  for (name in names(cases)) {
    case <- cases[[name]]
    reference <- glm(case$y ~ d$x, family = case$family, offset = case$offset)
    off <- if (is.null(case$offset)) matrix(numeric(0), 0, 0) else matrix(case$offset)
    r <- fit_linear(d$x, matrix(case$y), case$code, offset = off)
    expect_equal(c(r$biases[[1]], r$weights[[1]]), unname(coef(reference)), tolerance = 1e-4,
                 info = name)
  }
})

test_that("softmax cross-entropy reaches the multinomial log-likelihood optimum", {
  skip_if_not_installed("nnet")
  d <- linear_data(300, seed = 21)
  set.seed(22)
  scores <- cbind(0, d$eta, -d$eta + d$x[, 2])
  cls <- apply(scores + matrix(rlogis(900), 300), 1, which.max)
  one_hot <- diag(3)[cls, ]
  reference <- nnet::multinom(factor(cls) ~ d$x, trace = FALSE, reltol = 1e-12, maxit = 1000)
  r <- fit_linear(d$x, one_hot, 2L, epochs = 600L)
  p <- tessarok:::predict_native(model_part(r), d$x, options_of(2L))
  expect_equal(mean_loss(p, one_hot, 2L), reference$value / 300, tolerance = 1e-5)
})

test_that("the Cox objective reproduces coxph without ties", {
  d <- linear_data(200, seed = 31)
  set.seed(32)
  time <- rexp(200, exp(d$eta))
  status <- rbinom(200, 1, 0.8)
  reference <- survival::coxph(survival::Surv(time, status) ~ d$x)
  r <- fit_linear(d$x, cbind(time, status), 3L, epochs = 600L, n_outputs = 1L)
  expect_equal(drop(r$weights[[1]]), unname(coef(reference)), tolerance = 1e-4)
})

test_that("the discrete-time objective learns the risk ordering", {
  d <- linear_data(400, seed = 41)
  set.seed(42)
  time <- rexp(400, exp(d$eta))
  grid <- unname(quantile(time, c(0.25, 0.5, 0.75)))
  # no censoring: every inverse-probability weight is 1
  y <- cbind(time, 1, 1)
  fit <- function(x) {
    set.seed(1)
    train_muted(x, y, hidden_sizes = 8L, output_code = 3L, survival_variant = 1L,
                  n_outputs = 3L, epochs = 60L, batch_size = 50L, learning_rate = 0.01,
                  time_grid = grid, grid_censoring_survival = c(1, 1, 1))
  }
  with_predictors <- fit(d$x)
  without <- fit(matrix(0, 400, 1))
  expect_lt(tail(with_predictors$train_history, 1), 0.8 * tail(without$train_history, 1))
  z <- tessarok:::predict_native(model_part(with_predictors), d$x, options_of(3L))
  survival_at_median <- apply(1 - plogis(z[, 1:2]), 1, prod)
  expect_lt(cor(survival_at_median, d$eta, method = "spearman"), -0.8)
})

# A fit collapses when steps that are too large kill the rectifier units of the last hidden
# layer: no error, finite losses, and a network whose output no longer follows its predictors.

signal_data <- function(n, seed, signal = TRUE) {
  set.seed(seed)
  d <- data.frame(x1 = rnorm(n), x2 = rnorm(n), x3 = rnorm(n),
                  g = factor(sample(c("a", "b", "c"), n, TRUE)))
  eta <- if (signal) 0.8 * d$x1 - 0.6 * d$x2 + 0.5 * d$x2 * d$x3 + 0.4 * (d$g == "b") else 0
  d$y <- eta + rnorm(n)
  d$class <- factor(rbinom(n, 1, plogis(eta)), levels = 0:1, labels = c("no", "yes"))
  d$count <- rpois(n, exp(eta))
  time <- rexp(n, exp(eta))
  censoring <- rexp(n, 0.3)
  d$time <- pmin(time, censoring)
  d$event <- as.numeric(time <= censoring)
  d
}

collapse_warnings <- function(expr) {
  messages <- character(0)
  withCallingHandlers(expr, warning = function(w) {
    if (inherits(w, "tessarok_collapsed_fit")) messages <<- c(messages, flat_message(w))
    invokeRestart("muffleWarning")
  })
  messages
}

test_that("a collapsed fit warns, saying how and naming the learning rate", {
  d <- signal_data(400, seed = 1)
  cases <- list(
    # The reported fault: most rows get one probability, whatever their predictors.
    one_output = list(formula = class ~ x1 + x2 + x3 + g, learning_rate = 1, seed = 2,
                      says = "gives one and the same output to 100% of its 360 training rows"),
    # Predictions still vary, but through 5 of the 64 units.
    units_died = list(formula = y ~ x1 + x2 + x3 + g, learning_rate = 0.1, seed = 1,
                      says = "59 of the 64 units of its last hidden layer output 0 on every training row")
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    set.seed(case$seed)
    # The two forms were reproduced on networks that read the predictors without bins.
    warnings <- warnings_of(tessarok(case$formula, data = d, learning_rate = case$learning_rate,
                                     epochs = 30L, ensemble = 1L, numeric_bins = 0L))
    expect_length(warnings, 1L)
    expect_match(warnings, "The fitted network collapsed", fixed = TRUE, info = name)
    expect_match(warnings, case$says, fixed = TRUE, info = name)
    expect_match(warnings, paste0("smaller `learning_rate` (it was ", case$learning_rate, ")"),
                 fixed = TRUE, info = name)
  }
})

test_that("ordinary fits of every family do not warn of a collapse, flat ones on noise included", {
  signal <- signal_data(150, seed = 3)
  noise <- signal_data(150, seed = 4, signal = FALSE)
  formulas <- list(
    gaussian = y ~ x1 + x2 + x3 + g, binomial = class ~ x1 + x2 + x3 + g,
    multinomial = g ~ x1 + x2 + x3, poisson = count ~ x1 + x2 + x3 + g,
    cox = survival::Surv(time, event) ~ x1 + x2 + x3 + g,
    discrete_survival = survival::Surv(time, event) ~ x1 + x2 + x3 + g)
  variations <- list(
    default = list(data = signal),
    dropout = list(data = signal, dropout = 0.5),
    batch_norm = list(data = signal, batch_norm = TRUE),
    no_hidden = list(data = signal, hidden = integer(0)),
    small_rate = list(data = signal, learning_rate = 1e-4),
    # Early stopping after an epoch or two: barely trained, and flat is right.
    noise_stopped_early = list(data = noise, patience = 1L),
    # One unit goes silent on most rows of noise, yet it did not die.
    noise_one_unit = list(data = noise, hidden = 1L)
  )
  for (family in names(formulas)) {
    for (name in names(variations)) {
      set.seed(5)
      arguments <- c(list(formulas[[family]], family = family, epochs = 30L, ensemble = 1L),
                     variations[[name]])
      expect_length(collapse_warnings(do.call(tessarok, arguments)), 0L)
    }
  }
})

test_that("units that die where the predictors take a few values do not make a collapse", {
  # Two distinct rows, and little to tell them by: most units of the last hidden layer end below
  # zero on both, as nine in ten of them did in four of the ten networks of this fit. One unit
  # alive and the output bias still give each row its own output.
  set.seed(3)
  n <- 3000
  d <- data.frame(type = factor(sample(c("new", "old"), n, TRUE)))
  d$outcome <- factor(ifelse(runif(n) < 0.5, "current",
                             ifelse(runif(n) < 0.5, "test 1", "test 2")))
  set.seed(3)
  expect_length(collapse_warnings(fit <- tessarok(outcome ~ type, data = d)), 0L)
  expect_length(fit$members, 10L)
  cases <- list(
    list(x = cbind(c(1, 1, 2, 2), c(5, 6, 5, 6)), k = 3L, more = TRUE),
    list(x = cbind(c(1, 1, 2, 2), c(5, 6, 5, 6)), k = 4L, more = FALSE),
    # Rows alike in every column are one row.
    list(x = cbind(c(1, 1, 2, 2), c(5, 5, 6, 6)), k = 2L, more = FALSE),
    list(x = cbind(c(0.5, 0.25, 0.5)), k = 1L, more = TRUE)
  )
  for (case in cases) {
    expect_identical(tessarok:::more_distinct_rows_than(case$x, case$k), case$more)
  }
})

test_that("the last hidden layer is read with its gates and without its own skip term", {
  d <- linear_data(50, seed = 6)
  x <- d$x[, 1:2]
  set.seed(7)
  model <- model_part(train_muted(x, matrix(d$eta), hidden_sizes = c(3L, 3L), residual = TRUE,
                                  gates = TRUE, epochs = 3L, learning_rate = 0.05))
  options <- options_of(0L, residual = TRUE, gates = TRUE)
  layer <- function(a, l) {
    h <- pmax(a %*% model$weights[[l]] + rep(model$biases[[l]], each = nrow(a)), 0)
    h * plogis(h %*% model$gate_weights[[l]] + rep(model$gate_biases[[l]], each = nrow(a)))
  }
  # The first layer's input has two columns, so its skip term is a projection; the second's is
  # the identity. Only the last layer's skip term is left out.
  first <- layer(x, 1L) + x %*% model$residual_weights[[1]] +
    rep(model$residual_biases[[1]], each = nrow(x))
  expect_equal(tessarok:::last_hidden_output(model, x, options), layer(first, 2L),
               tolerance = 1e-12)
})
