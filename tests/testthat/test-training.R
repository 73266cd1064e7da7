# Training through the registered routine: reproducibility, row handling, histories, errors.

test_that("the same set.seed gives an identical result whatever `seed` says", {
  d <- linear_data(60)
  y <- matrix(d$eta, ncol = 1)
  run <- function(seed) {
    set.seed(42)
    train_muted(d$x, y, hidden_sizes = c(5L, 4L), epochs = 3L, batch_size = 16L,
                  dropout_rates = c(0.2, 0.1), batch_norm = TRUE, validation_fraction = 0.2,
                  seed = seed)
  }
  first <- run(1L)
  expect_identical(run(99L), first)
  set.seed(43)
  other <- train_muted(d$x, y, hidden_sizes = c(5L, 4L), epochs = 3L, batch_size = 16L,
                         dropout_rates = c(0.2, 0.1), batch_norm = TRUE, validation_fraction = 0.2)
  expect_false(isTRUE(all.equal(other$weights, first$weights)))
})

test_that("two initialisations after the same set.seed are identical", {
  d <- linear_data(20)
  start <- function() {
    set.seed(7)
    # no epochs run with a zero learning rate, so the result is the initial network
    model_part(train_muted(d$x, matrix(d$eta), hidden_sizes = c(4L, 3L), epochs = 1L,
                             learning_rate = 0, residual = TRUE, gates = TRUE,
                             interaction = TRUE, projection_dim = 2L))
  }
  expect_identical(start(), start())
})

test_that("the seed warning appears once per process, at the first training call", {
  out <- run_in_child(c(
    "x <- matrix(rnorm(20), 10, 2); y <- matrix(rnorm(10))",
    "count <- 0L",
    "for (i in 1:3) withCallingHandlers(tessarok:::train_native(x, y, epochs = 1L),",
    "  warning = function(w) { count <<- count + 1L; cat(conditionMessage(w), '\\n'); invokeRestart('muffleWarning') })",
    "cat('warnings:', count, '\\n')"))
  expect_true(any(grepl("warnings: 1", out)), info = paste(out, collapse = "\n"))
  expect_true(any(grepl("the RNG seed has to be set at the R level via set.seed()", out, fixed = TRUE)))
})

test_that("with warnings turned into errors the first call fails cleanly and the next one trains", {
  out <- run_in_child(c(
    "options(warn = 2)",
    "x <- matrix(rnorm(20), 10, 2); y <- matrix(rnorm(10))",
    "first <- tryCatch(tessarok:::train_native(x, y, epochs = 1L), error = conditionMessage)",
    "cat('first:', first, '\\n')",
    "cat('second:', tessarok:::train_native(x, y, epochs = 2L)$epochs_run, '\\n')"))
  expect_true(any(grepl("first: (converted from warning) When called from R", out, fixed = TRUE)),
              info = paste(out, collapse = "\n"))
  expect_true(any(grepl("second: 2", out, fixed = TRUE)), info = paste(out, collapse = "\n"))
})

test_that("training never modifies x, y or the other inputs", {
  d <- linear_data(40)
  x <- d$x; y <- matrix(d$eta); w <- runif(40); off <- matrix(0.1, 40, 1)
  groups <- list(sample(0:2, 40, TRUE))
  before <- unserialize(serialize(list(x, y, w, off, groups), NULL))
  train_muted(x, y, hidden_sizes = 3L, epochs = 2L, row_weights = w, offset = off,
                group_index = groups, group_levels = 3L, group_penalties = 0.1,
                batch_norm = TRUE, validation_rows = c(1L, 5L))
  expect_identical(list(x, y, w, off, groups), before)
})

test_that("the result list has the documented names and types", {
  d <- linear_data(30)
  r <- train_muted(d$x, matrix(d$eta), epochs = 3L)
  expect_identical(names(r), c(tessarok:::model_list_names, "train_history", "valid_history",
                               "lr_history", "best_epoch", "epochs_run"))
  expect_type(r$best_epoch, "integer")
  expect_type(r$epochs_run, "integer")
  for (h in c("train_history", "valid_history", "lr_history")) {
    expect_type(r[[h]], "double")
    expect_null(dim(r[[h]]))
    expect_length(r[[h]], 3)
  }
})

test_that("without hidden layers the network is one dense layer and every layer list is empty", {
  d <- linear_data(30)
  set.seed(1)
  r <- train_muted(d$x, matrix(d$eta), epochs = 1L, learning_rate = 0)
  expect_length(r$weights, 1)
  expect_identical(r$weights[[1]], matrix(0, 3, 1))
  expect_identical(r$biases[[1]], matrix(0, 1, 1))
  fields <- tessarok:::model_fields
  for (f in names(fields)[fields %in% c("per_hidden_layer", "per_group_factor")]) {
    expect_identical(r[[f]], list(), info = f)
  }
  expect_identical(dim(r$interaction_weights), c(0L, 1L))
  expect_identical(dim(r$proj_weights), c(0L, 0L))
})

test_that("without validation the history is NA and the best epoch is the last", {
  d <- linear_data(30)
  r <- train_muted(d$x, matrix(d$eta), epochs = 3L)
  expect_identical(r$valid_history, rep(NA_real_, 3))
  expect_identical(r$best_epoch, 3L)
  expect_identical(r$epochs_run, 3L)
})

test_that("the validation score equals the loss of the returned model on the validation rows", {
  d <- linear_data(80, seed = 3)
  y <- matrix(d$eta + rnorm(80, sd = 0.3))
  set.seed(5)
  r <- train_muted(d$x, y, hidden_sizes = 4L, epochs = 15L, learning_rate = 0.01,
                     validation_rows = c(3L, 3L, 7L, 20L), batch_norm = TRUE, gates = TRUE)
  rows <- c(3, 3, 7, 20)
  p <- tessarok:::predict_native(model_part(r), d$x[rows, ], options_of(0L, batch_norm = TRUE,
                                                                       gates = TRUE))
  expect_equal(r$valid_history[r$best_epoch], mean_loss(p, y[rows, , drop = FALSE], 0L),
               tolerance = 1e-12)
  expect_identical(min(r$valid_history), r$valid_history[r$best_epoch])
})

test_that("given validation rows win over a fraction and draw no permutation", {
  d <- linear_data(30)
  run <- function(fraction) {
    set.seed(9)
    train_muted(d$x, matrix(d$eta), hidden_sizes = 2L, epochs = 2L,
                  validation_rows = c(2L, 4L), validation_fraction = fraction)
  }
  expect_identical(run(0.5), run(0))
})

test_that("row weights that leave a set with no weight are refused", {
  d <- linear_data(4)
  y <- matrix(d$eta)
  expect_error(train_muted(d$x, y, row_weights = c(0, 0, 1, 1), validation_rows = 3:4),
               "The training rows all have zero weight.", fixed = TRUE)
  expect_error(train_muted(d$x, y, row_weights = c(1, 1, 0, 0), validation_rows = 3:4),
               "The validation rows all have zero weight.", fixed = TRUE)
  expect_error(train_muted(d$x, y, row_weights = c(1, 1, 1, 1), validation_rows = 1:4),
               "The training rows all have zero weight.", fixed = TRUE)
})

test_that("integer row weights are read as doubles and constant weights change nothing", {
  d <- linear_data(24)
  y <- matrix(d$eta)
  run <- function(w) {
    set.seed(2)
    train_muted(d$x, y, hidden_sizes = 3L, epochs = 2L, row_weights = w)
  }
  expect_identical(run(rep(2L, 24)), run(rep(2, 24)))
  expect_equal(run(rep(2, 24)), run(numeric(0)), tolerance = 1e-14)
})

test_that("every row in validation leaves nothing to train on", {
  d <- linear_data(5)
  set.seed(1)
  r <- train_muted(d$x, matrix(d$eta), hidden_sizes = 2L, epochs = 2L, validation_rows = 1:5)
  expect_true(all(is.nan(r$train_history)))
  set.seed(1)
  start <- train_muted(d$x, matrix(d$eta), hidden_sizes = 2L, epochs = 1L, learning_rate = 0)
  expect_identical(r$weights, start$weights)
})

test_that("schedules give the documented learning rates", {
  d <- linear_data(10)
  lr_of <- function(schedule, epochs) {
    train_muted(d$x, matrix(d$eta), epochs = epochs, learning_rate = 0.1,
                  lr_schedule = schedule)$lr_history
  }
  expect_equal(lr_of("cosine", 1L), 0.1)
  expect_equal(lr_of("cosine", 2L), c(0.1, 0.05))
  expect_equal(lr_of("cosine", 3L), c(0.1, 0.075, 0.025))
  expect_identical(lr_of("step", 30L), 0.1 * rep(c(1, 0.5, 0.25), each = 10))
  expect_identical(lr_of("step", 12L), 0.1 * c(rep(1, 5), rep(0.5, 5), 0.25, 0.25))
  for (other in c("Cosine", "STEP", "", "linear")) expect_identical(lr_of(other, 3L), rep(0.1, 3))
  expect_error(lr_of(c("step", "cosine"), 3L))
})

test_that("early stopping ends the run and returns the best epoch's parameters", {
  d <- linear_data(60)
  y <- matrix(d$eta)
  set.seed(4)
  # a learning rate this large makes validation loss jump around, so stopping fires early
  r <- train_muted(d$x, y, hidden_sizes = 8L, epochs = 200L, learning_rate = 0.5,
                     validation_fraction = 0.3, early_stopping = TRUE, patience = 3L)
  expect_lt(r$epochs_run, 200L)
  expect_length(r$train_history, r$epochs_run)
  expect_identical(r$epochs_run - r$best_epoch, 3L)
})

test_that("zero epochs and impossible layouts are clear errors", {
  d <- linear_data(10)
  y <- matrix(d$eta)
  cases <- list(
    list(list(epochs = 0L), "upper value must be greater than lower value"),
    list(list(epochs = -1L), "epochs must not be negative"),
    list(list(hidden_sizes = c(3L, 0L)), "hidden_sizes.*at least 1 unit"),
    list(list(hidden_sizes = NA_integer_), "hidden_sizes"),
    list(list(validation_rows = c(2L, 11L)), "validation_rows: row 11 does not exist"),
    list(list(group_index = list(rep(0L, 10), rep(1L, 10)), group_levels = 2L),
         "group_levels: 2 grouping factors"),
    list(list(batch_size = 0L), "batch_size must be at least 1"),
    list(list(y = matrix(0, 9, 1)), "y has 9 rows but x has 10"),
    list(list(row_weights = rep(1, 3)), "row_weights has 3 entries"),
    list(list(output_code = 3L, survival_variant = 0L), "index out of bounds|out of bounds"),
    list(list(lr_schedule = 1), "string|character"),
    list(list(verbose = c(TRUE, FALSE)), "single value")
  )
  for (case in cases) {
    args <- modifyList(list(x = d$x, y = y), case[[1]])
    expect_error(do.call(train_muted, args), case[[2]], info = deparse(case[[1]]))
  }
})

test_that("the routine refuses values no R function passes, each with its own message", {
  # The 32 arguments in call order, as a direct caller of the registered routine gives them.
  d <- linear_data(10)
  args <- list(d$x, matrix(d$eta), 3L, 0L, 1L, 2L, 4L, 0.01, 0, FALSE, 2L, 0, 1L, FALSE, FALSE,
               0, FALSE, FALSE, 0L, 0, "constant", 0L, FALSE, 0L, numeric(0), numeric(0),
               matrix(numeric(0), 0, 0), list(), integer(0), numeric(0), integer(0), rep(1, 10))
  call_train <- function(a) {
    suppressWarnings(do.call(.Call, c(list(tessarok:::`_tessarok_tessarok_train_cpp`), a)))
  }
  expect_identical(call_train(args)$epochs_run, 2L)
  cases <- list(
    list(8L, -0.01, "learning_rate must not be negative or NaN (it is -0.01)"),
    list(8L, NaN, "learning_rate must not be negative or NaN (it is"),
    list(4L, NA_integer_, "output_code must not be NA; give 0 (squared error), 1 (logistic)"),
    list(32L, replace(rep(1, 10), 3, NA), "row_weights: entry 3 is NA, NaN or infinite"),
    list(32L, replace(rep(1, 10), 10, Inf), "row_weights: entry 10 is NA, NaN or infinite"),
    list(22L, NA, "seed must be a number from 0 to 4294967295"),
    list(22L, -1, "seed must be a number from 0 to 4294967295"),
    list(22L, 2^32, "seed must be a number from 0 to 4294967295")
  )
  for (case in cases) {
    broken <- args
    broken[case[[1]]] <- list(case[[2]])
    expect_error(call_train(broken), case[[3]], fixed = TRUE,
                 info = paste("argument", case[[1]], "=", deparse(case[[2]])))
  }
  # A learning rate of 0 stays valid: it returns the initial network.
  args[[8]] <- 0
  expect_identical(call_train(args)$epochs_run, 2L)
})

test_that("progress lines are printed every tenth epoch in the documented format", {
  d <- linear_data(30)
  set.seed(3)
  out <- capture.output(r <- train_muted(d$x, matrix(d$eta), epochs = 25L, verbose = TRUE,
                                           validation_rows = 1:5))
  g <- function(v) formatC(v, digits = 6, format = "g")
  expect_identical(out, sprintf("epoch %d train %s valid %s", c(0L, 10L, 20L),
                                g(r$train_history[c(1, 11, 21)]),
                                g(r$valid_history[c(1, 11, 21)])))
  quiet <- capture.output(invisible(train_muted(d$x, matrix(d$eta), epochs = 2L)))
  expect_identical(quiet, character(0))
})
