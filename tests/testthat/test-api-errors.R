# Bad input ends in an R error whose message names the offending argument, raised before the
# native training routine is reached (local_native_guard() traces it to make sure).

cars <- mtcars[c("mpg", "wt", "hp")]
x <- as.matrix(mtcars[c("wt", "hp")])
y <- mtcars$mpg

test_that("bad data and responses are rejected in R, naming the argument", {
  local_native_guard()
  with_na <- cars; with_na$wt[3] <- NA
  with_inf <- x; with_inf[2, 1] <- Inf
  one_level <- transform(cars, f = factor("a"))
  nan_response <- y; nan_response[5] <- NaN
  na_exposure <- transform(cars, exposure = replace(rep(1, 32), 3, NA))
  # Finite, but their standard deviations overflow.
  spread_too_wide <- x; spread_too_wide[1:2, "hp"] <- c(1e308, -1e308)
  huge_responses <- cbind(a = y, b = y * 1e300)
  cases <- list(
    list(quote(tessarok(1:10)), "x"),
    list(quote(tessarok(mpg ~ wt, data = list(mpg = 1, wt = 2))), "data"),
    list(quote(tessarok(mpg ~ wt, data = cars[0, ])), "data"),
    list(quote(tessarok(mpg ~ wt, data = with_na)), "data"),
    list(quote(tessarok(with_inf, y)), "x"),
    list(quote(tessarok(x, nan_response)), "y"),
    list(quote(tessarok(x, y[-1])), "y"),
    list(quote(tessarok(x)), "y"),
    list(quote(tessarok(mpg ~ wt + f, data = one_level)), "data"),
    list(quote(tessarok(x, factor(rep("a", 32)))), "y"),
    list(quote(tessarok(x, rep(1, 32), family = "binomial")), "y"),
    list(quote(tessarok(x, as.character(mtcars$am))), "y"),
    list(quote(tessarok(x, survival::Surv(y, rep(1, 32), type = "left"))), "y"),
    list(quote(tessarok(x, survival::Surv(y, rep(0, 32)))), "y"),
    list(quote(tessarok(matrix("a", 32, 2), y)), "x"),
    list(quote(tessarok(mpg ~ wt, data = cars, offset = "wt")), "formula"),
    list(quote(tessarok(mpg ~ wt, data = cars, weights = "wt")), "formula"),
    list(quote(tessarok(mpg ~ wt + offset(log(exposure)), data = na_exposure)), "data"),
    list(quote(tessarok(spread_too_wide, y)), "x"),
    list(quote(tessarok(x, y * 1e300)), "y"),
    list(quote(tessarok(x, huge_responses)), "y"),
    list(quote(tessarok(x, c(1e-20, 1e20, rep(1, 30)), family = "poisson")), "y")
  )
  for (case in cases) expect_rejected(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})

test_that("families that do not fit the response are rejected, in plain words", {
  local_native_guard()
  cases <- list(
    list(y, "binomial"), list(y, "multinomial"), list(y, "cox"),
    list(y, "discrete_survival"), list(y - 30, "poisson"),
    list(factor(mtcars$gear), "binomial"), list(factor(mtcars$am), "gaussian"),
    list(survival::Surv(y, mtcars$vs), "poisson"), list(y, "Gaussian"),
    list(y, c("gaussian", "poisson"))
  )
  for (case in cases) {
    info <- paste(case[[2]], collapse = " ")
    error <- expect_rejected(tessarok(x, case[[1]], family = case[[2]]), "family", info = info)
    expect_no_match(flat_message(error), "{.", fixed = TRUE, info = info)  # raw cli markup
  }
  expect_error(tessarok(x, y, family = "cox"), "needs a <Surv> response", fixed = TRUE)
})

test_that("glm families and links tessarok does not fit are refused by name", {
  local_native_guard()
  cases <- list(
    list(binomial(link = "probit"), c("\"probit\" link", "\"binomial\" family has the \"logit\" link")),
    list(poisson(link = "identity"), c("\"identity\" link", "\"poisson\" family has the \"log\" link")),
    list(quasipoisson(), c("\"quasipoisson\" is not a family", "\"gaussian\", \"binomial\"")),
    list(Gamma, c("\"Gamma\" is not a family", "\"discrete_survival\"")),
    # Anything else shows the forms taken, never the body of a function given.
    list(2, c("not a number", "such as `binomial`, `binomial()` or `poisson()`")),
    list(function(link) stop("no family here"), c("not a function", "such as `binomial`")),
    list(function(x) x + 1, c("not a function", "such as `binomial`"))
  )
  for (case in cases) {
    info <- paste(deparse(case[[1]]), collapse = " ")
    error <- expect_rejected(tessarok(x, y, family = case[[1]]), "family", info = info)
    for (expected in case[[2]]) {
      expect_match(flat_message(error), expected, fixed = TRUE, info = info)
    }
    expect_no_match(flat_message(error), "x + 1|stop\\(|\\{\\.", info = info)
  }
})

test_that("every option is checked for type, range and consistency", {
  local_native_guard()
  cases <- list(
    hidden = list(-1, 2.5, "8", NA, 3e9, c(32, NA)),
    dropout = list(1, -0.1, c(0.1, 0.2, 0.3), NA),
    batch_norm = list("yes", NA, c(TRUE, FALSE)), residual = list(1), gates = list(NULL),
    interaction = list("no"), verbose = list(NA), projection_dim = list(-1, 1.5, 3e9),
    epochs = list(0, 2.5, Inf, "10", 2e6), batch_size = list(0, -3, NA, 3e9),
    learning_rate = list(0, -0.1, NaN, Inf, "fast"), lr_schedule = list("Cosine", "linear", NA),
    validation = list(-0.1, 1, 1.5, 5, c(1, 1), 1:32, c(1, 40), NA, c(0.5, NA), 0.999, 2:32),
    early_stopping = list("yes", NA),
    patience = list(0, 2.5, 3e9), min_delta = list(-1, NA), min_epochs = list(0, 3e9),
    ema_decay = list(1, -0.5), balance = list("yes", NA, c(TRUE, TRUE)),
    weights = list(rep(-1, 32), rep(0, 32), 1:3, rep(NA, 32), "nonexistent", c("wt", "hp"),
                   "cyl_group"),
    offset = list(1:3, "nonexistent", c("wt", "hp"), rep(Inf, 32)),
    groups = list("nonexistent", 3), group_penalty = list(-1, c(1, 2, 3)),
    time_grid = list(c(10, 20))
  )
  for (argument in names(cases)) {
    for (value in cases[[argument]]) {
      call_args <- list(x = transform(cars[c("wt", "hp")], cyl_group = factor(mtcars$cyl)),
                        y = y, hidden = 4L, epochs = 2L)
      call_args[argument] <- list(value)
      if (argument == "group_penalty") call_args$groups <- "cyl_group"
      expect_rejected(do.call(tessarok, call_args), argument,
                      info = paste(argument, "=", deparse(value)))
    }
  }
})

test_that("a number R cannot hold as an integer, or a missing one, is named as the problem", {
  local_native_guard()
  # Past the integer range as.integer() gives NA, which used to act as a setting: patience = 3e9
  # stopped after one epoch.
  cases <- list(
    list(list(patience = 3e9), "`patience` must be in [1, 2147483647]",
         "largest allowed value is 2147483647"),
    list(list(hidden = c(8, 3e9)), "Element 2 is 3e+09", "largest allowed value is 2147483647"),
    list(list(epochs = 2e6), "It is 2e+06", "largest allowed value is 1000000"),
    list(list(hidden = c(32, NA)), "`hidden` must be whole numbers", "Element 2 is NA"),
    list(list(learning_rate = NA_real_), "`learning_rate` must be a single finite number",
         "It is NA"),
    list(list(dropout = c(0.1, NaN)), "`dropout` must be finite numbers", "Element 2 is NaN")
  )
  for (case in cases) {
    error <- expect_error(do.call(tessarok, c(list(x, y), case[[1]])), class = "error")
    for (expected in case[-1]) {
      expect_match(flat_message(error), expected, fixed = TRUE, info = names(case[[1]]))
    }
  }
})

test_that("validation given as a single number of 1 or more is refused as ambiguous", {
  local_native_guard()
  for (value in c(1, 3)) {
    expect_error(tessarok(x, y, validation = value), "is ambiguous", info = value)
  }
  error <- expect_error(tessarok(x, y, validation = 1), "validation")
  expect_match(flat_message(error), "validation = c(1, 2)", fixed = TRUE)
})

test_that("columns without a name of their own are refused at fit, naming them", {
  local_native_guard()
  twins <- data.frame(a = mtcars$wt, a = mtcars$hp, check.names = FALSE)
  named <- function(names) `colnames<-`(x, names)
  cases <- list(
    list(quote(tessarok(twins, y)), "x", "more than one column named \"a\""),
    list(quote(tessarok(named(c("wt", "wt")), y)), "x", "more than one column named \"wt\""),
    list(quote(tessarok(named(c("wt", "")), y)), "x", "a column without a name: number 2"),
    list(quote(tessarok(named(c(NA, NA)), y)), "x", "columns without a name: numbers 1 and 2"),
    list(quote(tessarok(mpg ~ ., data = cbind(mpg = y, twins))), "data", "named \"a\""),
    list(quote(tessarok(mpg ~ a, data = cbind(mpg = y, twins))), "data", "named \"a\""),
    list(quote(tessarok(mpg ~ wt, data = `names<-`(cars, c("mpg", "wt", NA)))), "data",
         "number 3")
  )
  for (case in cases) {
    error <- expect_rejected(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
    expect_match(flat_message(error), case[[3]], fixed = TRUE, info = deparse(case[[1]]))
  }
})

test_that("a missing value is refused naming the column that holds it, not its indicators", {
  local_native_guard()
  gaps <- data.frame(y = mtcars$mpg, f = factor(mtcars$gear), s = ifelse(mtcars$am == 1, "m", "a"),
                     l = mtcars$vs == 1, x = mtcars$wt)
  gaps$f[3] <- NA
  gaps$s[c(4, 9)] <- NA
  gaps$l[5] <- NA
  no_gaps <- gaps
  no_gaps[c("f", "s", "l")] <- list(factor(mtcars$gear), "a", mtcars$vs == 1)
  no_gaps$s[1:5] <- "m"
  missing_y <- replace(no_gaps, "y", list(replace(mtcars$mpg, c(2, 7), NA)))
  missing_class <- replace(no_gaps, "y", list(replace(factor(mtcars$am), 6, NA)))
  cases <- list(
    list(quote(tessarok(y ~ f + x, data = gaps)), "data", "Row 3 has them in column `f`."),
    list(quote(tessarok(y ~ ., data = gaps)), "data", "Rows 3, 4, 5, 9 have them in columns `f`, `s`, `l`."),
    list(quote(tessarok(gaps[c("s", "x")], gaps$y)), "x", "Rows 4, 9 have them in column `s`."),
    list(quote(tessarok(y ~ ., data = missing_y)), "formula", "Rows 2, 7 have them in column `y`."),
    list(quote(tessarok(log(y) ~ x, data = missing_y)), "formula",
         "Rows 2, 7 have them in column `log(y)`."),
    list(quote(tessarok(y ~ x, data = missing_class)), "formula",
         "Row 6 has them in column `y`.")
  )
  for (case in cases) {
    error <- expect_rejected(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
    expect_match(flat_message(error), case[[3]], fixed = TRUE, info = deparse(case[[1]]))
  }
})

test_that("a missing or infinite offset() term is refused, naming the term and the rows", {
  local_native_guard()
  exposure <- rep(1, 32)
  exposure[c(3, 9)] <- c(NA, 0)  # log(0) is -Inf
  error <- expect_rejected(
    tessarok(mpg ~ wt + offset(log(exposure)), data = transform(cars, exposure = exposure)),
    "data"
  )
  expect_match(flat_message(error), "in the formula term `offset(log(exposure))`", fixed = TRUE)
  expect_match(flat_message(error), "Rows 3, 9 have them", fixed = TRUE)
})

test_that("options that cannot work together are rejected", {
  local_native_guard()
  surv <- survival::Surv(mtcars$qsec, mtcars$vs)
  no_hidden <- integer(0)
  cases <- list(
    list(quote(tessarok(x, y, validation = 0, early_stopping = TRUE)), "early_stopping"),
    list(quote(tessarok(x, y, hidden = no_hidden, residual = TRUE)), "residual"),
    list(quote(tessarok(x, y, hidden = no_hidden, batch_norm = TRUE)), "batch_norm"),
    list(quote(tessarok(x, y, hidden = no_hidden, dropout = 0.2)), "dropout"),
    list(quote(tessarok(x, y, batch_norm = TRUE, batch_size = 1)), "batch_norm"),
    list(quote(tessarok(x, surv, family = "discrete_survival", time_grid = c(20, 10))), "time_grid"),
    list(quote(tessarok(x, surv, weights = 1 - mtcars$vs)), "weights"),
    list(quote(tessarok(x, surv, family = "discrete_survival", weights = 1 - mtcars$vs)),
         "weights"),
    list(quote(tessarok(x, y, weights = c(0, 0, rep(1, 30)), validation = 1:2)), "weights"),
    list(quote(tessarok(x, y, weights = c(0, 0, rep(1, 30)), validation = 3:32)), "weights"),
    list(quote(tessarok(x, y, hidden = c(1e5, 1e5))), "hidden"),
    list(quote(tessarok(x, y, hidden = 1e7)), "batch_size"),
    list(quote(tessarok(x, y, hiden = 3)), "hiden"),
    list(quote(tessarok(x, y, 3)), "tessarok()"),
    list(quote(tessarok(mpg ~ wt, data = transform(cars, g = "a"), groups = "g")), "groups")
  )
  for (case in cases) expect_rejected(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  expect_error(tessarok(x, y, hiden = 3), "did you mean `hidden`")
})

test_that("bad prediction requests are rejected, naming the argument", {
  fit <- quick_fit(mpg ~ wt + hp, data = cars)
  with_offset <- quick_fit(mpg ~ wt, data = cars, offset = cars$hp / 100)
  cases <- list(
    list(quote(predict(fit, cars[c("wt")])), "new_data"),
    list(quote(predict(fit, transform(cars, wt = NA))), "new_data"),
    list(quote(predict(fit, cars[0, ])), "new_data"),
    list(quote(predict(fit, 1:3)), "new_data"),
    list(quote(predict(fit)), "new_data"),
    list(quote(predict(fit, cars, type = "prob")), "type"),
    list(quote(predict(fit, cars, times = 10)), "times"),
    list(quote(predict(fit, cars, tpye = "numeric")), "tpye"),
    list(quote(predict(with_offset, cars)), "offset"),
    list(quote(predict(with_offset, cars, offset = 1:2)), "offset")
  )
  for (case in cases) expect_error(eval(case[[1]]), paste0("`", case[[2]], "`"), fixed = TRUE,
                                   info = deparse(case[[1]]))
  cox <- quick_fit(survival::Surv(qsec, vs) ~ wt, data = mtcars)
  expect_error(predict(cox, mtcars, type = "survival", times = c(-1, 5)), "`times`")
})

test_that("huge finite predictors are accepted while they can be standardised", {
  # The finiteness check first looks at the sum of the design, which is infinite here; the
  # column is constant, so its standardisation is exact.
  huge <- x
  huge[, 2] <- 1e308
  expect_false(is.finite(sum(huge)))
  set.seed(1)
  expect_no_error(fit <- tessarok(huge, y, epochs = 1, progress = FALSE, validation = 0))
  expect_length(predict(fit, huge), 32L)
  with_inf <- huge; with_inf[7, 1] <- -Inf
  expect_error(tessarok(with_inf, y, epochs = 1), "row 7|7")
  # Spread this wide, its standard deviation overflows: the column would train as all 0s.
  huge[, 2] <- c(1.5e308, rep(1e308, 31))
  error <- expect_rejected(tessarok(huge, y, epochs = 1), "x")
  expect_match(flat_message(error), "Column hp of `x` is too large to standardise", fixed = TRUE)
})

test_that("each check of tessarok()'s arguments gives its full error against tessarok()", {
  local_native_guard()
  with_na <- cars; with_na$wt[3] <- NA
  one_level <- transform(cars, f = factor("a"))
  twice <- data.frame(wt = 1:32, hp = 1:32); names(twice) <- c("wt", "wt")
  grouped <- transform(cars, g = rep(c("a", "b"), 16))
  spread_too_wide <- x; spread_too_wide[1:2, "hp"] <- c(1e308, -1e308)
  expect_user_errors(fun = "tessarok", list(
    check_flag = quote(tessarok(x, y, batch_norm = "yes")),
    check_whole = quote(tessarok(x, y, epochs = 2.5)),
    check_real = quote(tessarok(x, y, learning_rate = 0)),
    check_numbers = quote(tessarok(x, y, hidden = c(32, NA))),
    check_range = quote(tessarok(x, y, epochs = 1e7)),
    check_choice = quote(tessarok(x, y, lr_schedule = "linear")),
    check_column_names = quote(tessarok(cars, y, weights = "w")),
    check_finite_values = quote(tessarok(mpg ~ wt, data = with_na)),
    check_column_names_usable = quote(tessarok(twice, y)),
    check_dots_known = quote(tessarok(x, y, epoch = 5)),
    check_predictor_levels = quote(tessarok(mpg ~ wt + f, data = one_level)),
    check_offset_values = quote(tessarok(x, y, offset = 1:3)),
    check_family_response = quote(tessarok(x, y, family = "cox")),
    check_settings = quote(tessarok(x, y, hidden = NULL, batch_norm = TRUE)),
    check_time_grid = quote(tessarok(x, y, time_grid = c(1, 2))),
    check_group_penalty = quote(tessarok(mpg ~ wt, data = grouped, groups = "g",
                                         group_penalty = c(1, 2))),
    check_weights = quote(tessarok(x, y, weights = rep(-1, 32))),
    check_network_size = quote(tessarok(x, y, hidden = c(20000, 20000))),
    family_link = quote(tessarok(x, y, family = binomial(link = "probit"))),
    family_unknown = quote(tessarok(x, y, family = quasipoisson)),
    family_form = quote(tessarok(x, y, family = mean)),
    check_hidden = quote(tessarok(x, y, hidden = c(0, 8))),
    check_has_rows = quote(tessarok(mpg ~ wt + f, data = one_level[0, ])),
    rows_left_by_share = quote(tessarok(x, y, validation = 0.999)),
    rows_left_by_rows = quote(tessarok(x, y, validation = 2:32)),
    check_column_scaling = quote(tessarok(spread_too_wide, y)),
    check_response_scaling = quote(tessarok(x, y * 1e300)),
    check_weighted_events = quote(tessarok(x, survival::Surv(y, mtcars$vs),
                                           weights = 1 - mtcars$vs)),
    check_count_span = quote(tessarok(x, c(1e-20, 1e20, rep(1, 30)), family = "poisson"))
  ))
})

test_that("validation must leave at least two rows to train on", {
  # Two rows are the fewest over which a predictor can vary; one would leave only its response.
  set.seed(1)
  fit <- suppressWarnings(tessarok(x, y, validation = 3:32, hidden = 2L, epochs = 1L,
                                   ensemble = 1L))
  expect_identical(network_of(fit)$n_train, 2L)
  local_native_guard()
  cases <- list(
    list(quote(tessarok(x, y, validation = 2:32)), "lists 31 of the 32 rows, leaving 1 to train on"),
    list(quote(tessarok(x, y, validation = 0.99)), "holds out 31 of the 32 rows, leaving 1"),
    list(quote(tessarok(x[1:2, ], y[1:2])), "holds out 1 of the 2 rows, leaving 1"),
    list(quote(tessarok(x[1, , drop = FALSE], y[1], validation = 0.5)), "leaving 0 to train on")
  )
  for (case in cases) {
    error <- expect_rejected(eval(case[[1]]), "validation", info = deparse(case[[1]]))
    expect_match(flat_message(error), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  }
})

test_that("data without rows is reported as such on every interface", {
  local_native_guard()
  empty <- transform(cars, f = factor(rep(c("a", "b"), 16)))[0, ]
  cases <- list(
    list(quote(tessarok(mpg ~ wt + f, data = empty)), "data"),
    list(quote(tessarok(empty[c("wt", "f")], empty$mpg)), "x"),
    list(quote(tessarok(x[0, ], y[0])), "x")
  )
  if (requireNamespace("recipes", quietly = TRUE)) {
    cases <- c(cases, list(list(quote(tessarok(recipes::recipe(mpg ~ ., data = empty),
                                               data = empty)), "data")))
  }
  for (case in cases) {
    error <- expect_rejected(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
    expect_match(flat_message(error), "has no rows", fixed = TRUE, info = deparse(case[[1]]))
  }
})

test_that("each check of predict()'s arguments gives its full error against predict()", {
  geared <- transform(mtcars, gear = factor(gear))
  fit <- quick_fit(mpg ~ wt + gear, data = geared)
  cox <- quick_fit(survival::Surv(qsec, vs) ~ wt, data = mtcars)
  with_gap <- geared; with_gap$wt[2] <- NA
  chicks <- as.data.frame(ChickWeight)[1:60, ]
  grouped <- quick_fit(weight ~ Time, data = chicks, groups = "Chick")
  codes <- transform(chicks, Chick = as.integer(Chick))
  expect_user_errors(fun = "predict", list(
    check_factor_types = quote(predict(fit, mtcars)),
    check_frame_gaps = quote(predict(fit, with_gap)),
    check_training_columns = quote(predict(fit, geared["gear"])),
    check_offset_wanted = quote(predict(fit, geared, offset = 1)),
    check_times = quote(predict(cox, mtcars, type = "survival", times = -1)),
    prediction_group_index = quote(predict(grouped, codes))
  ))
})
