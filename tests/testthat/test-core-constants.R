# The R layer repeats clamps and limits of the native core (R/core_constants.R). One table holds
# both languages to the same values: the C++ suite compares the core's constants with it.

test_that("each constant the R layer shares with the native core has the core's value", {
  shared <- read.csv(test_path("fixtures", "shared_constants.csv"), comment.char = "#",
                     colClasses = c("character", "numeric"))
  ns <- asNamespace("tessarok")
  r_values <- c(
    max_buffer_entries = ns$max_buffer_entries,
    probability_floor = ns$probability_floor,
    probability_ceiling = ns$probability_ceiling,
    poisson_rate_floor = ns$poisson_rate_floor,
    poisson_log_mean_floor = ns$poisson_log_mean_range[["lower"]],
    poisson_log_mean_ceiling = ns$poisson_log_mean_range[["upper"]],
    censoring_survival_floor = ns$censoring_survival_floor,
    largest_censoring_weight = ns$largest_censoring_weight,
    adam_epsilon = ns$adam_epsilon,
    prediction_block_rows = ns$prediction_block_rows,
    matrix_header_bytes = ns$matrix_header_bytes
  )
  expect_setequal(names(r_values), shared$name)
  expect_identical(r_values[shared$name], setNames(shared$value, shared$name))
})
