# The R copy of each family's training loss (R/training_loss.R) decides the warning about a
# network worse than the model without predictors; the native routine computes the loss that
# training minimises. The native validation score is that loss of the returned network on the
# validation rows, so the two must agree on the same rows for every family, with and without
# case weights (the native routine has a path for each), and with offsets.

loss_fixture <- function(n = 60, tied_times = FALSE) {
  set.seed(21)
  a <- rnorm(n)
  time <- rexp(n, exp(0.6 * a)) * 10
  if (tied_times) time <- round(time) + 1
  surv <- survival::Surv(time, rbinom(n, 1, 0.7))
  set.seed(4)
  list(x = matrix(rnorm(n * 3), n, 3), weights = runif(n, 0.2, 3),
       rows = sort(sample.int(n, 25)),
       responses = list(
         gaussian = matrix(c(3 * a + rnorm(n), a - rnorm(n)), n, 2,
                           dimnames = list(NULL, c("y1", "y2"))),
         binomial = factor(ifelse(a + rnorm(n) > 0, "yes", "no")),
         binomial_fractions = plogis(a + rnorm(n)),
         multinomial = factor(c("p", "q", "r")[1 + (a > -0.3) + (a + rnorm(n) > 0.6)]),
         poisson = rpois(n, exp(0.5 * a + 0.5)),
         cox = surv,
         discrete_survival = surv
       ))
}

# The R loss and the native one of a network trained for one epoch (at a rate large enough
# that it is not its starting network) on the fixture's `case`, scored on its validation rows.
r_and_native_loss <- function(fixture, case, weighted) {
  family <- sub("_fractions$", "", case)
  weights <- if (weighted) fixture$weights
  target <- tessarok:::encode_target(family, fixture$responses[[case]], weights,
                                     time_grid = NULL)
  n <- nrow(fixture$x)
  k <- target$n_outputs
  offset <- matrix(rnorm(n * k, sd = 0.5), n, k)
  r <- train_muted(fixture$x, target$y, hidden_sizes = 5L, output_code = target$output_code,
                   n_outputs = k, epochs = 1L, batch_size = 16L, learning_rate = 0.05,
                   survival_variant = target$survival_variant, time_grid = target$time_grid,
                   grid_censoring_survival = target$grid_censoring_survival, offset = offset,
                   validation_rows = fixture$rows,
                   row_weights = if (weighted) weights else numeric(0))
  eta <- tessarok:::predict_native(model_part(r), fixture$x, options_of(0L), offset = offset)
  c(r = tessarok:::family_loss(target, eta, weights, fixture$rows),
    native = r$valid_history[[1L]])
}

test_that("the R copy of every family's loss is the native routine's loss of the same rows", {
  fixture <- loss_fixture()
  for (case in names(fixture$responses)) {
    for (weighted in c(FALSE, TRUE)) {
      set.seed(8)
      losses <- r_and_native_loss(fixture, case, weighted)
      label <- paste(case, if (weighted) "with weights" else "without weights")
      expect_true(is.finite(losses[["native"]]), label = label)
      expect_equal(losses[["r"]], losses[["native"]], tolerance = 1e-10,
                   label = paste(label, "R loss"), expected.label = "the native loss")
    }
  }
})

test_that("with tied times the R Cox loss puts every tied row in the risk set, the native one fewer", {
  # The native risk set of a row holds the rows sorted before it by decreasing time, in an order
  # among tied times that it leaves open; the R copy takes Breslow's risk sets, which hold every
  # tied row and so are never smaller: its loss is at least the native one, and more with ties.
  fixture <- loss_fixture(tied_times = TRUE)
  expect_gt(anyDuplicated(fixture$responses$cox[fixture$rows, "time"]), 0)
  for (weighted in c(FALSE, TRUE)) {
    set.seed(8)
    losses <- r_and_native_loss(fixture, "cox", weighted)
    expect_gt(losses[["r"]], losses[["native"]])
  }
})
