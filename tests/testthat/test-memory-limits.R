# Sizes that no machine could hold must be refused before anything is allocated: otherwise the
# allocation fails minutes into a run, or the operating system ends the R session. Every case
# below would ask for tens of gigabytes or more.

test_that("the training routine refuses oversized arguments, naming them", {
  x <- matrix(rnorm(2000), 1000, 2)
  y <- matrix(rnorm(1000))
  one_level <- list(rep(0L, 1000))
  cases <- list(
    list(list(epochs = 1e9), "epochs: 1000000000 epochs"),
    list(list(epochs = .Machine$integer.max), "epochs: 2147483647 epochs"),
    list(list(hidden_sizes = c(100000L, 100000L)), "parameters; at most 268435456"),
    list(list(projection_dim = 1e9), "parameters; at most 268435456.*projection_dim"),
    list(list(n_outputs = .Machine$integer.max), "parameters; at most 268435456.*n_outputs"),
    list(list(group_index = one_level, group_levels = .Machine$integer.max),
         "about 21474836[0-9]+ parameters; at most 268435456.*group_levels"),
    list(list(hidden_sizes = 1000000L, batch_size = 1000L), "batch_size times the widest layer"),
    # A million validation rows scored at once through ten million units.
    list(list(hidden_sizes = 1e7, batch_size = 8L, validation_rows = rep(1L, 1e6)),
         "training would hold about .* GB.*fewer validation_rows")
  )
  for (case in cases) {
    args <- modifyList(list(x = x, y = y), case[[1]])
    expect_error(do.call(train_muted, args), case[[2]], info = deparse(case[[1]]))
  }
})

test_that("a batch size past the training rows is one batch, not a size error", {
  d <- linear_data(10)
  set.seed(2)
  huge <- train_muted(d$x, matrix(d$eta), hidden_sizes = 3L, batch_size = 1e9, epochs = 2L)
  set.seed(2)
  all_rows <- train_muted(d$x, matrix(d$eta), hidden_sizes = 3L, batch_size = 10L, epochs = 2L)
  expect_identical(huge, all_rows)
})

test_that("the prediction routine refuses a pass that could not fit, naming x", {
  # Rows are predicted 4096 at a time, the last block taking the remainder: 1e6 rows are
  # passed 4672 at once, which a layer of 400 000 units cannot hold.
  set.seed(1)
  model <- random_model(3, 400000L, 2)
  x <- matrix(0, 1e6, 3)
  expect_error(predict_native(model, x, options_of(0L)),
               "predicting 4672 rows at once would hold about .*fewer rows of x")
  expect_error(predict_native(model, x[1:6000, ], options_of(0L)),
               "predicting 6000 rows at once would hold about .*fewer rows of x")
})

test_that("tessarok() refuses oversized layouts before native code, naming the argument", {
  local_native_guard()
  set.seed(1)
  x <- matrix(rnorm(64), 32, 2)
  y <- rnorm(32)
  tall_x <- matrix(rnorm(2e5), ncol = 1)
  tall_y <- rnorm(2e5)
  cases <- list(
    list(quote(tessarok(x, y, hidden = c(1e5, 1e5))), "hidden"),
    list(quote(tessarok(x, y, projection_dim = 1e9)), "projection_dim"),
    list(quote(tessarok(x, y, epochs = 1e9)), "epochs"),
    list(quote(tessarok(tall_x, tall_y, hidden = 2e5, batch_size = 2000, validation = 0)),
         "batch_size"),
    # Nine tenths of 200 000 rows scored at once through 200 000 units: about a terabyte, more
    # than the checks of the trained network on every row.
    list(quote(tessarok(tall_x, tall_y, hidden = 2e5, validation = 0.9)), "validation")
  )
  for (case in cases) expect_rejected(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})

test_that("the R estimate of training and its parameter count are the native ones, layout by layout", {
  layouts <- read.csv(test_path("fixtures", "training_footprints.csv"), comment.char = "#",
                      stringsAsFactors = FALSE)
  parts <- c("layers", "parameters", "histories", "data", "batch", "validation")
  for (i in seq_len(nrow(layouts))) {
    l <- layouts[i, ]
    sizes <- as.numeric(strsplit(l$sizes, " ")[[1]])
    settings <- list(hidden = sizes[-c(1L, length(sizes))], residual = l$residual == 1,
                     gates = l$gates == 1, interaction = l$interaction == 1,
                     batch_norm = l$batch_norm == 1, epochs = l$epochs, batch_size = l$batch_rows,
                     projection_dim = if (l$projection == 1) sizes[1] else 0)
    parameters <- tessarok:::parameter_count(sizes, settings, l$n_inputs, l$group_levels)
    footprint <- tessarok:::training_footprint(sizes, settings, parameters, l$n_inputs,
                                               l$group_levels, l$data_columns, l$n_rows, l$n_valid)
    expect_identical(unname(footprint[parts]), as.numeric(unlist(l[parts])), info = l$name)
    expect_identical(parameters, as.numeric(l$parameter_count), info = l$name)
  }
})

test_that("data too large for the memory limit is refused at once, before it is copied", {
  # 5 million rows of 20 columns under a 3 GB address-space limit: the fit's own copies of the
  # data cannot fit. The refusal must come before the first copy (tracemem prints nothing),
  # through each interface; smaller data under the same limit trains.
  out <- run_in_child(c(
    "x <- matrix(0, 5e6, 20); y <- numeric(5e6)",
    "frame <- as.data.frame(x); frame$y <- y",
    "refusal <- function(call) {",
    "  tracemem(x); tracemem(frame)",
    "  started <- Sys.time()",
    "  message <- tryCatch({ eval(call); 'trained' }, error = function(e) conditionMessage(e))",
    "  untracemem(x); untracemem(frame)",
    "  cat('refusal', format(as.numeric(Sys.time() - started, units = 'secs') < 10),",
    "      gsub('\\\\s+', ' ', message), '\\n')",
    "}",
    "refusal(quote(tessarok(x, y)))",
    "refusal(quote(tessarok(frame[1:20], y)))",
    "refusal(quote(tessarok(y ~ ., data = frame)))",
    "rm(x, frame); invisible(gc())",
    "small <- matrix(rnorm(4e5), 2e4, 20)",
    "fit <- suppressWarnings(tessarok(small, rnorm(2e4), epochs = 1, ensemble = 3))",
    "cat('small', length(fit$members), '\\n')"), address_space_kb = 3e6)
  refusals <- grep("^refusal", out, value = TRUE)
  expect_length(refusals, 3L)
  expect_false(any(grepl("tracemem", out)), info = paste(out, collapse = "\n"))
  for (refusal in refusals) {
    expect_match(refusal, "^refusal TRUE Training would hold about [0-9.]+ GB, more than the 1\\.5 GB")
    expect_match(refusal, "copies of the data that the fit holds in R (5,000,000 rows of 20 predictor columns)",
                 fixed = TRUE)
  }
  expect_true("small 3 " %in% out, info = paste(out, collapse = "\n"))
})

test_that("the refusal of data too large names its size and how to fit less", {
  expect_snapshot(error = TRUE, tessarok:::check_data_size(5e6, 20, budget = 1.536e9))
})

test_that("the R layer's copies are counted beside training's own", {
  settings <- list(hidden = c(64L, 64L), projection_dim = 0L, residual = FALSE, gates = FALSE,
                   interaction = FALSE, batch_norm = FALSE, epochs = 1L, batch_size = 32L)
  # A million rows of 20 columns: training itself holds about 0.4 GB, the whole fit about 2 GB
  # (1.7 GB measured at the peak of such a fit through the matrix interface).
  check <- function(budget, members = 1L, hidden = c(64L, 64L)) {
    settings$hidden <- hidden
    tessarok:::check_network_size(settings, n_rows = 1e6, n_inputs = 20, y_columns = 1,
                                  n_outputs = 1, group_levels = integer(0), n_valid = 1e5,
                                  members = members, budget = budget)
  }
  expect_no_error(check(2.2e9))
  expect_error(check(1.5e9), "Most of it is the checks of each trained network.*`hidden`")
  # Without hidden layers nothing is checked after training: the copies dominate.
  expect_error(check(0.5e9, hidden = integer(0)), "Most of it is the copies of the data")
  # A second network may train while the first one's working copies await collection.
  expect_error(check(2.2e9, members = 3L), "fewer networks in the `ensemble`")
})

test_that("the R estimate refuses what cannot fit and leaves room for ordinary large runs", {
  settings <- function(hidden, epochs = 100L, batch_size = 1024L) {
    list(hidden = hidden, projection_dim = 0L, residual = FALSE, gates = FALSE,
         interaction = FALSE, batch_norm = FALSE, epochs = epochs, batch_size = batch_size)
  }
  # A million rows of 100 columns, a tenth of them for validation. With two layers of 256 the
  # whole fit holds about 9 GB (R's copies of the data and the checks of the trained network
  # outweigh training's own 1.3 GB): within this machine's half of 24 GB.
  check <- function(hidden, group_levels = integer(0), n_rows = 1e6, n_valid = 1e5,
                    budget = 12e9, ...) {
    tessarok:::check_network_size(settings(hidden, ...), n_rows = n_rows, n_inputs = 100,
                                  y_columns = 1, n_outputs = 1, group_levels = group_levels,
                                  n_valid = n_valid, budget = budget)
  }
  expect_no_error(check(c(256L, 256L)))
  expect_error(check(c(256L, 256L), budget = 4e9), "Most of it is the checks")
  # Two layers of 16 000 pass the parameter cap but need about 20 GB: more than this machine's
  # half of 24 GB. On few rows the parameters are most of it.
  expect_error(check(c(16000L, 16000L), n_rows = 1000, n_valid = 0),
               "Most of it is the parameters.*`hidden`")
  expect_error(check(c(1024L, 1024L), n_valid = 9e5, budget = 2e9),
               "Most of it is scoring.*`validation`")
  expect_error(check(c(256L, 256L), batch_size = 2e5, budget = 4e9),
               "Most of it is one batch.*`batch_size`")
  expect_error(check(c(256L, 256L), epochs = 2e8, n_valid = 0, budget = 4e9),
               "Most of it is the per-epoch.*`epochs`")
  expect_rejected(check(c(256L, 256L), group_levels = 3e8), "groups")
})

test_that("a refusal shows as many decimals as it takes to tell need and budget apart", {
  settings <- list(hidden = c(6000L, 6000L), projection_dim = 0L, residual = FALSE,
                   gates = FALSE, interaction = FALSE, batch_norm = FALSE, epochs = 1L,
                   batch_size = 32L)
  check <- function(budget) {
    tessarok:::check_network_size(settings, n_rows = 64, n_inputs = 2, y_columns = 1,
                                  n_outputs = 1, group_levels = integer(0), n_valid = 0,
                                  budget = budget)
  }
  # The least budget that passes is the need, found by bisection.
  refused <- function(budget) inherits(tryCatch(check(budget), error = identity), "error")
  low <- 0
  high <- 1e12
  while (high - low > 1) {
    middle <- (low + high) / 2
    if (refused(middle)) low <- middle else high <- middle
  }
  amounts <- function(budget) {
    message <- flat_message(expect_error(check(budget)))
    regmatches(message, gregexpr("[0-9.,]+(?= GB)", message, perl = TRUE))[[1]]
  }
  # Budgets ever closer below the need: "1.5 GB, more than the 1.5 GB" once hid the gap.
  for (gap in c(high / 2, 3e7, 2e5, 2e4)) {
    shown <- amounts(high - gap)
    expect_length(shown, 2L)
    expect_false(identical(shown[1], shown[2]), info = paste(gap, shown[1]))
  }
  # Far apart, one decimal says it.
  expect_identical(nchar(sub(".*[.]", "", amounts(high / 2))), c(1L, 1L))
})

test_that("the budget follows the session's address-space limit in R and in native code", {
  out <- run_in_child(c(
    "x <- matrix(rnorm(128), 64, 2); y <- rnorm(64)",
    "cat('budget', tessarok:::memory_budget_bytes(), '\\n')",
    "for (call in list(quote(tessarok(x, y, hidden = c(6000, 6000), epochs = 1)),",
    "                  quote(tessarok:::train_native(x, matrix(y), hidden_sizes = c(6000, 6000),",
    "                                                epochs = 1)))) {",
    "  message <- tryCatch({ suppressWarnings(eval(call)); 'trained' },",
    "                      error = function(e) conditionMessage(e))",
    "  cat('refusal', gsub('\\n', ' ', message), '\\n')",
    "}"), address_space_kb = 3e6)
  expect_identical(grep("^budget", out, value = TRUE), "budget 1.536e+09 ")
  refusals <- grep("^refusal", out, value = TRUE)
  expect_length(refusals, 2L)
  # Two layers of 6 000 need about 2.9 GB; unlimited, this machine would train them.
  expect_match(refusals[1], "Training would hold about 2\\.9 GB, more than the 1\\.5 GB.*hidden")
  expect_match(refusals[2], "training would hold about 2\\.9 GB, more than the 1\\.5 GB.*hidden_sizes")
})
