# Steps of the linear model at the values of a predictor of few values. A grade, score or count
# of a few values can act through one value alone (one of six risk grades with twice the hazard of
# its neighbours), which a slope cannot follow: the linear model then also reads a step at each
# value, 1 above it and 0 below, the steps' coefficients moving each value's level off the slope.
# Read by every linear model they cost as much as they gain (the ECOG and Karnofsky scores of a
# lung cancer cohort lost 0.025 of concordance, a claims table 16%), so the blend fits the linear
# model with and without them and the validation rows choose between the two with the share.

# Columns with more distinct values than this are measurements, not grades.
max_stepped_values <- 10L

# The steps of the design columns `columns` of `x` (standardised columns: their values keep
# their order), or NULL where none has them: list(columns, thresholds), a column's thresholds
# halfway between the values either side of each step. Values of fewer than `min_rows_per_bin`
# rows join the next value up (the last group joins the one below it), so that no step marks a
# handful of rows; a column needs three such groups, two steps, to have them (one step and the
# slope would only bend it).
value_steps <- function(x, columns) {
  steps <- list(columns = integer(0), thresholds = list())
  for (j in columns) {
    values <- x[, j]
    distinct <- sort(unique(values))
    if (length(distinct) < 3L || length(distinct) > max_stepped_values) next
    thresholds <- step_thresholds(values, distinct)
    if (length(thresholds) < 2L) next
    steps$columns <- c(steps$columns, j)
    steps$thresholds <- c(steps$thresholds, list(thresholds))
  }
  if (length(steps$columns)) steps
}

# Thresholds halfway between the groups of the `distinct` values of `values`, grouped as the
# bins of a column of few values are (filled_bin_edges()): each group closes once it holds
# `min_rows_per_bin` rows, and the rows after the last full group join it. Cut below the least
# value, the first group can be that value alone.
step_thresholds <- function(values, distinct) {
  edges <- filled_bin_edges(values, c(-Inf, distinct))
  ends <- edges[-c(1L, length(edges))]
  (ends + distinct[match(ends, distinct) + 1L]) / 2
}

# Whether the linear model reading `steps` beside `n_columns` standardised columns (and the
# intercept) has at most `penalised_coefficient_limit` coefficients, which the ridge path fits.
# The steps pay on small data, whose few graded predictors add a few steps each (nine scales of
# 1 to 10 in 513 rows: 56 steps, 66 coefficients, chosen on half the splits). Data of many
# columns of few values have hundreds: on an insurance survey of 85 such columns (5 822 rows,
# 436 coefficients) and on deliveries whose 27 item counts the weekday is predicted from (72
# columns, 432 logits) their maximum-likelihood fits never converged, their steps marching on
# as the rare values they isolate separate, and took three times as long as the networks.
steps_affordable <- function(steps, n_columns, family, n_outputs) {
  n_coefficients <- family$linear_coefficients(1L + n_columns + step_count(steps), n_outputs)
  n_coefficients <= penalised_coefficient_limit
}

# The step inputs of `steps` for the rows of `x`, one column per threshold.
step_inputs <- function(x, steps) {
  inputs <- Map(function(j, thresholds) {
    outer(x[, j], thresholds, `>`) + 0
  }, steps$columns, steps$thresholds)
  do.call(cbind, c(list(matrix(0, nrow(x), 0L)), inputs))
}

step_count <- function(steps) sum(lengths(steps$thresholds))

# What the linear model reads: the standardised columns `columns`, then the step inputs.
linear_inputs <- function(x, columns, steps = NULL) {
  plain <- x[, columns, drop = FALSE]
  if (is.null(steps)) plain else cbind(plain, step_inputs(x, steps))
}
