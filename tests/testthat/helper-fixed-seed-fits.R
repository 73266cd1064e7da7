# Small fixed-seed training runs, one or more per output code, whose full native result lists
# are stored in fixtures/fixed_seed_fits.rds. Changes to how training moves its data must leave
# every one of them bit-identical; fixtures/record_fixed_seed_fits.R records them anew.

fixed_seed_cases <- function() {
  set.seed(20261215)
  n <- 203  # not a multiple of any batch size below: every epoch ends with a short batch
  x <- matrix(rnorm(n * 5), n, 5)
  x[, 5] <- round(x[, 5])
  eta <- drop(x %*% c(0.6, -0.4, 0.3, 0, 0.2)) + 0.3 * x[, 1] * x[, 2]
  weights <- rexp(n)
  offset <- matrix(runif(n, -0.2, 0.2), n, 1)
  groups <- list(sample(c(0L, 1L, 2L, -1L), n, replace = TRUE))
  class3 <- sapply(seq_len(n), function(i) sample(3, 1, prob = exp(c(0, eta[i], -eta[i]))))
  time <- rexp(n, exp(eta))
  status <- rbinom(n, 1, 0.7)
  grid <- unname(quantile(time, c(0.25, 0.5, 0.75)))

  list(
    gaussian_everything = list(
      x = x, y = cbind(eta + rnorm(n, sd = 0.3)), output_code = 0L, hidden_sizes = c(8L, 6L),
      batch_norm = TRUE, residual = TRUE, gates = TRUE, dropout_rates = c(0.1, 0.2),
      validation_fraction = 0.2, early_stopping = TRUE, patience = 3L, ema_decay = 0.9,
      lr_schedule = "cosine", row_weights = weights, offset = offset, group_index = groups,
      group_levels = 3L, group_penalties = 0.05, epochs = 12L, batch_size = 32L),
    gaussian_plain_one_batch = list(
      x = x, y = cbind(eta), output_code = 0L, hidden_sizes = 4L, epochs = 5L,
      batch_size = 500L, learning_rate = 0.01),
    binary_interaction_projection = list(
      x = x, y = cbind(as.numeric(eta > 0)), output_code = 1L, hidden_sizes = c(6L, 6L),
      interaction = TRUE, projection_dim = 3L, residual = TRUE, validation_rows = 0:39,
      lr_schedule = "step", epochs = 8L, batch_size = 16L),
    softmax_weighted_batch_norm = list(
      x = x, y = diag(3)[class3, ], output_code = 2L, hidden_sizes = c(7L, 5L),
      batch_norm = TRUE, dropout_rates = c(0.2, 0), row_weights = weights, epochs = 6L,
      batch_size = 40L, learning_rate = 0.005),
    cox_batch_norm = list(
      x = x, y = cbind(time, status), output_code = 3L, survival_variant = 0L, n_outputs = 1L,
      hidden_sizes = 6L, batch_norm = TRUE, row_weights = weights, validation_fraction = 0.25,
      epochs = 6L, batch_size = 50L),
    discrete_survival = list(
      x = x, y = cbind(time, status, 1), output_code = 3L, survival_variant = 1L,
      n_outputs = 3L, hidden_sizes = 6L, time_grid = grid,
      grid_censoring_survival = c(0.9, 0.8, 0.6), gates = TRUE, epochs = 6L, batch_size = 25L),
    poisson_offset_groups = list(
      x = x, y = cbind(rpois(n, exp(0.3 * eta))), output_code = 4L, hidden_sizes = 5L,
      offset = offset, group_index = groups, group_levels = 3L, group_penalties = 0,
      ema_decay = 0.8, validation_fraction = 0.2, epochs = 7L, batch_size = 30L)
  )
}

run_fixed_seed_case <- function(case) {
  set.seed(7)
  suppressWarnings(do.call(tessarok:::train_native, case))
}

# BLAS kernels are chosen by processor, so results are compared bit for bit only on the kind of
# processor and BLAS the fixture was recorded with.
blas_platform <- function() {
  cpu <- if (file.exists("/proc/cpuinfo")) {
    grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1]
  } else {
    NA_character_
  }
  list(cpu = cpu, blas = extSoftVersion()[["BLAS"]], r = R.version.string)
}
