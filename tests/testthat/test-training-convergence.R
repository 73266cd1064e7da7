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
