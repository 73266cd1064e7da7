# numeric_bins: each numeric predictor other than an indicator gets one more input per quantile
# bin, a piecewise-linear encoding the network reads after the predictors.

bins_data <- function(n = 200) {
  set.seed(4)
  d <- data.frame(v = seq(1, 10, length.out = n), k = sample(0:1, n, TRUE),
                  g = factor(sample(c("p", "q"), n, TRUE)))
  d$y <- ifelse(d$v > 6, 2, 0) + (d$g == "q") + rnorm(n, sd = 0.2)
  d
}

test_that("the bin inputs are the hand-computed encoding, standardised on the training rows", {
  d <- bins_data()
  set.seed(1)
  fit <- tessarok(y ~ v + k + g, data = d, numeric_bins = 2L, epochs = 2L)
  # The indicator k is not cut; the median cuts v at 5.5.
  bins <- fit$scaling$bins
  expect_identical(names(bins$edges), "v")
  expect_equal(bins$edges$v, c(1, 5.5, 10))
  # Below the first edge the first bin keeps falling, above the last the last keeps rising.
  v <- c(-1, 1, 3.25, 5.5, 7.75, 10, 12)
  first <- c(-2 / 4.5, 0, 0.5, 1, 1, 1, 1)
  second <- c(0, 0, 0, 0, 0.5, 1, 6.5 / 4.5)
  training <- cbind((d$v - 1) / 4.5, (d$v - 5.5) / 4.5)
  training[, 1] <- pmin(training[, 1], 1)
  training[, 2] <- pmax(training[, 2], 0)
  expect_equal(bins$center, colMeans(training))
  expect_equal(bins$scale, apply(training, 2, stats::sd))
  new <- data.frame(v = v, k = 1L, g = factor("p", levels = c("p", "q")))
  x <- tessarok:::new_design(fit, new)$x
  expect_identical(colnames(x)[(ncol(x) - 1L):ncol(x)], c("v[bin 1]", "v[bin 2]"))
  expect_equal(unname(x[, "v[bin 1]"] * bins$scale[1] + bins$center[1]), first)
  expect_equal(unname(x[, "v[bin 2]"] * bins$scale[2] + bins$center[2]), second)
  expect_identical(fit$n_inputs, length(fit$scaling$center) + 2L)
  expect_output(print(fit), paste0(fit$n_inputs, " (", fit$n_inputs - 2L, " columns + 2 bins)"),
                fixed = TRUE)
})

test_that("a default fit with bins predicts its own fitted values, and its linear model reads only the predictors", {
  d <- bins_data()
  set.seed(2)
  # Networks that learnt nothing give way to the linear model, which must be the ridge fit on
  # the predictors alone (not on their bins): the networks' blends all equal it.
  fit <- suppressWarnings(tessarok(y ~ v + k + g, data = d, numeric_bins = 4L, hidden = 4L,
                                   epochs = 1L, learning_rate = 1e-7, validation = 0.3))
  expect_length(fit$members, 10L)
  expect_gt(length(fit$scaling$bins$center), 0L)
  expect_true(all(vapply(fit$members, function(m) m$linear$share, 0) == 0))
  predictors <- cbind(1, scale(d$v), d$k, d$g == "p", d$g == "q")
  ridge <- tessarok:::penalised_fit(tessarok:::gaussian_ridge, predictors, matrix(d$y),
                                    rep(1, nrow(d)), matrix(0, nrow(d), 1L))
  expect_equal(predict(fit, d), drop(predictors %*% ridge), tolerance = 1e-8)
  set.seed(3)
  trained <- tessarok(y ~ v + k + g, data = d, numeric_bins = 4L, epochs = 20L)
  expect_equal(predict(trained, d), fitted(trained))
})

test_that("a default fit cuts numeric predictors into four bins of at least 20 rows, and a linear one none", {
  # rows -> bins of v (the indicator k and the factor g are never cut).
  cases <- list(list(rows = 39, bins = 0L), list(rows = 40, bins = 2L), list(rows = 79, bins = 3L),
                list(rows = 80, bins = 4L), list(rows = 200, bins = 4L))
  for (case in cases) {
    set.seed(1)
    fit <- tessarok(y ~ v + k + g, data = bins_data(case$rows), epochs = 2L, ensemble = 1L,
                    validation = 0.2)
    edges <- fit$scaling$bins$edges
    expect_identical(length(edges$v) - 1L, if (case$bins > 0L) case$bins else -1L,
                     info = case$rows)
    expect_identical(names(edges), if (case$bins > 0L) "v", info = case$rows)
  }
  # A number given is an upper bound too: 8 bins of 60 rows are 3.
  set.seed(1)
  asked <- tessarok(y ~ v, data = bins_data(60), numeric_bins = 8L, epochs = 2L, ensemble = 1L)
  expect_length(asked$scaling$bins$edges$v, 4L)
  # Left at its default, data with more than 200 numeric columns to cut get no bins (each would
  # add four inputs to the first layer); asked for, they get them.
  wide <- function(columns) {
    set.seed(2)
    d <- as.data.frame(matrix(stats::rnorm(80 * columns), 80, columns))
    d$y <- d$V1 + stats::rnorm(80)
    d
  }
  binned_columns <- function(d, ...) {
    set.seed(1)
    # One epoch of 80 rows trains nothing, which may be said: only the bins matter here.
    fit <- suppressWarnings(tessarok(y ~ ., data = d, hidden = 2L, epochs = 1L, ensemble = 1L,
                                     ...))
    length(fit$scaling$bins$edges)
  }
  expect_identical(binned_columns(wide(200)), 200L)
  expect_identical(binned_columns(wide(201)), 0L)
  expect_identical(binned_columns(wide(201), numeric_bins = 4L), 201L)
  # Without hidden layers the fit is the linear model, which reads no bins.
  set.seed(1)
  linear <- tessarok(y ~ v + k + g, data = bins_data(200), hidden = integer(0), epochs = 2L,
                     ensemble = 1L)
  expect_null(linear$scaling$bins)
})

test_that("a column of a few values is cut between them, and a bin of a handful of rows merges", {
  # Counts of the values 1, 2, ... of a grade -> the edges of its four default bins, from the
  # quantiles 0, 1/4, ..., 1 of the training values (type 7) with every bin holding 20 rows.
  cases <- list(
    "six grades of 40 rows" = list(counts = rep(40, 6), edges = c(1, 2, 3.5, 5, 6)),
    "three grades, the middle one of 5 rows" = list(counts = c(100, 5, 100), edges = c(1, 2, 3)),
    # The quantiles cut at 1, 2 and 3; the top bin's 10 rows merge into the one below.
    "three grades, the top one of 10 rows" = list(counts = c(100, 100, 10), edges = NULL),
    "four grades, the top one of 10 rows" = list(counts = c(60, 60, 60, 10), edges = c(1, 2, 4))
  )
  for (name in names(cases)) {
    counts <- cases[[name]]$counts
    grade <- rep(seq_along(counts), counts)
    set.seed(1)
    d <- data.frame(grade = grade, y = (grade == 2) + stats::rnorm(length(grade), sd = 0.1))
    fit <- tessarok(y ~ grade, data = d, epochs = 2L, ensemble = 1L, validation = 0)
    expect_identical(fit$scaling$bins$edges$grade, cases[[name]]$edges, info = name)
  }
  # Between two grades a bin input moves linearly; at the grades of "six grades" it steps.
  bins <- list(edges = list(grade = c(1, 2, 3.5, 5, 6)), center = numeric(4), scale = rep(1, 4))
  x <- tessarok:::fill_bin_inputs(matrix(0, 6, 4), list(grade = 1:6), bins, 1L)
  expect_equal(x, cbind(c(0, 1, 1, 1, 1, 1), c(0, 0, 2, 3, 3, 3) / 3,
                        c(0, 0, 0, 1, 3, 3) / 3, c(0, 0, 0, 0, 0, 1)))
})

test_that("default bins that alone would take training past its memory are left out, and asked-for ones refused", {
  # Every run with bins is over the memory it may use, every run without is within it.
  namespace <- asNamespace("tessarok")
  trace("check_network_size", where = namespace, print = FALSE,
        tracer = quote(budget <- if (bin_inputs > 0) 0 else Inf))
  on.exit(untrace("check_network_size", where = namespace), add = TRUE)
  d <- bins_data()
  set.seed(1)
  fit <- tessarok(y ~ v + k + g, data = d, epochs = 2L)
  expect_null(fit$scaling$bins)
  expect_identical(fit$n_inputs, length(fit$scaling$center))
  expect_error(tessarok(y ~ v + k + g, data = d, epochs = 2L, numeric_bins = 4L),
               class = "tessarok_memory_refusal")
})

test_that("numeric_bins takes 0 or a whole number of at least 2", {
  d <- bins_data(50)
  for (bad in list(1, -1, 2.5, NA, "4", c(2, 3))) {
    expect_error(tessarok(y ~ v, data = d, numeric_bins = bad), "numeric_bins",
                 info = format(bad))
  }
  set.seed(1)
  plain <- tessarok(y ~ v, data = d, numeric_bins = 0L, epochs = 20L)
  expect_null(plain$scaling$bins)
})

test_that("a size refused for the copies of the data names the bins among the columns", {
  settings <- list(hidden = integer(0), projection_dim = 0L, residual = FALSE, gates = FALSE,
                   interaction = FALSE, batch_norm = FALSE, epochs = 1L, batch_size = 32L)
  check <- function(bin_inputs) {
    tessarok:::check_network_size(settings, n_rows = 1e6, n_inputs = 100, y_columns = 1,
                                  n_outputs = 1, group_levels = integer(0), n_valid = 1e5,
                                  budget = 1e9, bin_inputs = bin_inputs)
  }
  with_bins <- conditionMessage(expect_error(check(80L), "Most of it is the copies of the data"))
  expect_match(with_bins, "80 of them bins of `numeric_bins`", fixed = TRUE)
  expect_match(with_bins, "fewer columns or bins", fixed = TRUE)
  without <- conditionMessage(expect_error(check(0L), "Most of it is the copies of the data"))
  expect_no_match(without, "bins", fixed = TRUE)
})

test_that("a fit with damaged bins is refused, naming its scaling", {
  d <- bins_data()
  set.seed(1)
  fit <- tessarok(y ~ v + k, data = d, numeric_bins = 3L, epochs = 2L)
  breaks <- list(
    "edges out of order" = function(f) { f$scaling$bins$edges$v <- rev(f$scaling$bins$edges$v); f },
    "edges of no column" = function(f) { names(f$scaling$bins$edges) <- "w"; f },
    "one scale too few" = function(f) { f$scaling$bins$scale <- f$scaling$bins$scale[-1L]; f },
    "a scale of 0" = function(f) { f$scaling$bins$scale[1L] <- 0; f }
  )
  for (name in names(breaks)) {
    expect_error(predict(breaks[[name]](fit), d), "scaling must be", class = "tessarok_invalid_fit",
                 info = name)
  }
})
