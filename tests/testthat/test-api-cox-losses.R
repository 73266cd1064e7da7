# The Cox losses that print() and plot() show: each curve minus the loss of the model without
# predictors on its own kind of risk sets (training: within batches; validation: all its rows).

cox_data <- function(n = 300, seed = 3) {
  set.seed(seed)
  x1 <- rnorm(n)
  x2 <- rnorm(n)
  time <- rexp(n, exp(0.8 * x1 - 0.5 * x2^2))  # continuous: no tied times
  censor <- rexp(n, 0.3)
  data.frame(time = pmin(time, censor), status = as.numeric(time <= censor), x1, x2)
}

null_loss_per_event <- function(data) {
  fit <- survival::coxph(survival::Surv(time, status) ~ 1, data = data)
  -fit$loglik[1] / sum(data$status)
}

test_that("the reference losses are those of the model without predictors on each risk set", {
  data <- cox_data()
  set.seed(1)
  fit <- tessarok(survival::Surv(time, status) ~ x1 + x2, data = data, hidden = 4L, epochs = 3L,
                  validation = 0.3, batch_size = 1000)  # one batch of all training rows
  valid <- network_of(fit)$validation_rows
  expect_equal(network_of(fit)$loss_reference[["validation"]], null_loss_per_event(data[valid, ]))
  expect_equal(network_of(fit)$loss_reference[["training"]], null_loss_per_event(data[-valid, ]))

  # With batches, the reference is the expected null loss over random batches of that size.
  set.seed(1)
  fit <- tessarok(survival::Surv(time, status) ~ x1 + x2, data = data, hidden = 4L, epochs = 3L,
                  validation = 0.3, batch_size = 32)
  train <- data[-network_of(fit)$validation_rows, ]
  set.seed(99)
  simulated <- mean(replicate(20, {
    batches <- split(sample(nrow(train)), (seq_len(nrow(train)) - 1L) %/% 32)
    mean(vapply(batches, function(b) {
      if (sum(train$status[b]) == 0) 0 else null_loss_per_event(train[b, ])
    }, numeric(1)))
  }))
  expect_equal(network_of(fit)$loss_reference[["training"]], simulated, tolerance = 0.02)
  expect_lt(network_of(fit)$loss_reference[["training"]], network_of(fit)$loss_reference[["validation"]] - 0.5)
})

test_that("print and plot show Cox losses on one scale and say which risk sets they use", {
  data <- cox_data(n = 600)
  set.seed(2)
  fit <- tessarok(survival::Surv(time, status) ~ x1 + x2, data = data, hidden = 8L,
                  epochs = 30L, validation = 0.25, learning_rate = 0.01, ensemble = 1L)
  raw <- network_of(fit)$history[network_of(fit)$best_epoch, ]
  shown <- c(raw$train_loss, raw$valid_loss) - network_of(fit)$loss_reference
  # Raw, validation lies far above training; relative to no predictors both show a gain.
  expect_gt(raw$valid_loss - raw$train_loss, 1)
  expect_true(all(shown < 0))
  expect_lt(abs(shown[1] - shown[2]), 0.3)

  printed <- paste(capture.output(print(fit)), collapse = " ")
  expect_match(printed, "minus that of the model without predictors", fixed = TRUE)
  expect_match(printed, paste0("training (risk sets within batches of 32 rows) ",
                               format(shown[1], digits = 4)), fixed = TRUE)
  expect_match(printed, paste0("validation (risk sets within all 150 rows) ",
                               format(shown[2], digits = 4)), fixed = TRUE)

  expect_equal(unname(plotted_losses(network_of(fit))[network_of(fit)$best_epoch, ]), unname(shown))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(fit))
})

test_that("other families plot their losses as recorded", {
  fit <- quick_fit(mpg ~ wt, data = mtcars, validation = 0.25)
  expect_null(network_of(fit)$loss_reference)
  expect_identical(unname(plotted_losses(network_of(fit))),
                   unname(cbind(network_of(fit)$history$train_loss,
                                network_of(fit)$history$valid_loss)))
})
