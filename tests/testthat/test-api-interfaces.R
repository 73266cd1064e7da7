# The formula, x/y (data frame and matrix) and recipe interfaces share one preprocessing path:
# given the same columns and seed they must train the same network.

test_that("formula, data frame, matrix and recipe interfaces give the same fit", {
  skip_if_not_installed("recipes")
  columns <- c("wt", "hp", "qsec")
  new_rows <- mtcars[c(2, 20, 31), ]
  fits <- list(
    formula = quick_fit(mpg ~ wt + hp + qsec, data = mtcars),
    data_frame = quick_fit(mtcars[columns], mtcars$mpg),
    matrix = quick_fit(as.matrix(mtcars[columns]), mtcars$mpg),
    recipe = quick_fit(recipes::recipe(mpg ~ wt + hp + qsec, data = mtcars), data = mtcars)
  )
  expected <- predict(fits$formula, new_rows)
  for (name in names(fits)[-1]) {
    rows <- if (name == "matrix") as.matrix(new_rows[columns]) else new_rows
    expect_equal(predict(fits[[name]], rows), expected, tolerance = 1e-12, info = name)
  }
})

test_that("factor columns become indicators whichever interface brings them", {
  cars <- transform(mtcars, cyl = factor(cyl), am = factor(am, labels = c("auto", "manual")))
  by_formula <- quick_fit(mpg ~ wt + cyl + am, data = cars)
  by_xy <- quick_fit(cars[c("wt", "cyl", "am")], cars$mpg)
  expect_identical(by_formula$n_inputs, 6L)  # wt, three cyl and two am indicators
  expect_equal(predict(by_xy, cars[1:5, ]), predict(by_formula, cars[1:5, ]), tolerance = 1e-12)
})

test_that("a factor with a different value on every row is fitted with a warning that names it", {
  skip_if_not_installed("recipes")
  named <- transform(mtcars, car = rownames(mtcars), cyl = factor(cyl))
  cases <- list(
    formula = list(call = quote(quick_fit(mpg ~ wt + car, data = named)),
                   hint = "`- car` in the formula"),
    xy = list(call = quote(quick_fit(named[c("wt", "car")], named$mpg)),
              hint = "drop it from `x`"),
    recipe = list(call = quote(quick_fit(recipes::recipe(mpg ~ wt + car, data = named),
                                         data = named)),
                  hint = 'update_role(car, new_role = "id")')
  )
  for (name in names(cases)) {
    warned <- character(0)
    fit <- withCallingHandlers(eval(cases[[name]]$call), warning = function(w) {
      warned <<- c(warned, flat_message(w))
      invokeRestart("muffleWarning")
    })
    expect_length(warned, 1L)
    expect_match(warned, "Column car of `(data|x)` has a different value on each of its 32 rows",
                 label = name)
    expect_match(warned, cases[[name]]$hint, fixed = TRUE, label = name)
    expect_identical(fit$n_inputs, 33L, label = name)
  }
  # Levels shared by rows, and names of 20 rows or fewer, are factors like any other.
  expect_no_warning(quick_fit(mpg ~ wt + cyl, data = named))
  expect_no_warning(quick_fit(mpg ~ wt + car, data = named[1:20, ]))
  # A recipe's factor of one level is refused by name too.
  one_level <- transform(named, f = factor("a"))
  error <- expect_error(quick_fit(recipes::recipe(mpg ~ wt + f, data = one_level),
                                  data = one_level))
  expect_match(flat_message(error), "Column f of `data` has a single level", fixed = TRUE)
})

test_that("predictors are standardised with statistics stored at fit time", {
  # Standardisation makes the network blind to the units of the predictors.
  rescaled <- transform(mtcars, wt = 1000 * wt - 7, hp = hp / 50)
  original <- quick_fit(mpg ~ wt + hp, data = mtcars)
  in_other_units <- quick_fit(mpg ~ wt + hp, data = rescaled)
  expect_equal(predict(in_other_units, rescaled), predict(original, mtcars), tolerance = 1e-10)
  expect_equal(in_other_units$scaling$center[["wt"]], mean(rescaled$wt))
  expect_equal(in_other_units$scaling$scale[["wt"]], sd(rescaled$wt))
  # One row at a time, where no standard deviation could be computed, gives the same values.
  one_by_one <- vapply(1:4, function(i) predict(original, mtcars[i, ]), numeric(1))
  expect_equal(one_by_one, predict(original, mtcars[1:4, ]), tolerance = 1e-12)
})

test_that("dates, times and durations are numbers of days, seconds and units on every interface", {
  skip_if_not_installed("recipes")
  d <- data.frame(y = mtcars$mpg, day = as.Date("2020-01-01") + 7 * seq_len(32),
                  when = as.POSIXct("2020-01-01", tz = "UTC") + 3600 * seq_len(32),
                  # Whole days are stored as integers, which new rows once failed to match.
                  days = as.difftime(seq_len(32), units = "days"),
                  hours = as.difftime(seq_len(32) + 0.5, units = "hours"))
  expect_type(unclass(d$days), "integer")
  numbers <- list(day = as.numeric(d$day - as.Date("1970-01-01")),
                  when = as.numeric(difftime(d$when, as.POSIXct("1970-01-01", tz = "UTC"),
                                             units = "secs")),
                  days = as.numeric(d$days), hours = as.numeric(d$hours))
  for (column in names(numbers)) {
    fits <- list(
      formula = quick_fit(reformulate(column, "y"), data = d),
      xy = quick_fit(d[column], d$y),
      recipe = quick_fit(recipes::recipe(reformulate(column, "y"), data = d), data = d)
    )
    for (name in names(fits)) {
      info <- paste(column, name)
      expect_equal(unname(fits[[name]]$scaling$center), mean(numbers[[column]]), info = info)
      expect_equal(unname(fits[[name]]$scaling$scale), sd(numbers[[column]]), info = info)
      expect_identical(predict(fits[[name]], d), fitted(fits[[name]]), info = info)
    }
  }
  # New rows are converted to the training units first.
  fit <- quick_fit(y ~ days, data = d)
  in_hours <- transform(d, days = as.difftime(24 * as.numeric(days), units = "hours"))
  expect_equal(predict(fit, in_hours), predict(fit, d))
  expect_false(isTRUE(all.equal(predict(fit, transform(d, days = days + 1)), predict(fit, d))))
})

test_that("every date, time and duration storage predicts its own rows and new ones", {
  skip_if_not_installed("recipes")
  n <- 32L
  # Each class stored as integers and as doubles; new rows come in the other storage.
  columns <- list(
    date_integer = structure(18262L + 7L * seq_len(n), class = "Date"),
    date_double = as.Date("2020-01-01") + 7.5 * seq_len(n),
    posixct_integer = .POSIXct(1577836800L + 3600L * seq_len(n), tz = "UTC"),
    posixct_double = .POSIXct(1577836800 + 3600.5 * seq_len(n), tz = "UTC"),
    difftime_integer = as.difftime(seq_len(n), units = "days"),
    difftime_double = as.difftime(seq_len(n) + 0.5, units = "days")
  )
  other <- c(date_integer = "date_double", date_double = "date_integer",
             posixct_integer = "posixct_double", posixct_double = "posixct_integer",
             difftime_integer = "difftime_double", difftime_double = "difftime_integer")
  fit_on <- function(interface, d) {
    switch(interface,
      formula = quick_fit(y ~ v, data = d),
      xy = quick_fit(d["v"], d$y),
      recipe = quick_fit(recipes::recipe(y ~ v, data = d), data = d)
    )
  }
  as_number <- function(d) transform(d, v = as.numeric(unclass(v)))
  for (name in names(columns)) {
    d <- data.frame(y = mtcars$mpg, v = columns[[name]])
    expect_identical(typeof(unclass(d$v)), sub(".*_", "", name), info = name)
    new_rows <- d[c(4, 2, 9), ]
    new_rows$v <- columns[[other[[name]]]][c(1, 30, 12)]
    for (interface in c("formula", "xy", "recipe")) {
      info <- paste(name, interface)
      fit <- fit_on(interface, d)
      # The same network fitted to the plain numbers is the oracle.
      on_numbers <- fit_on(interface, as_number(d))
      expect_identical(predict(fit, d), fitted(fit), info = info)
      expect_equal(predict(fit, d), predict(on_numbers, as_number(d)), info = info)
      expect_equal(predict(fit, new_rows), predict(on_numbers, as_number(new_rows)), info = info)
    }
  }
})

test_that("constant and indicator columns are kept finite and unscaled", {
  cars <- transform(mtcars, constant = 3, am = factor(am))
  fit <- quick_fit(mpg ~ wt + constant + am, data = cars)
  expect_equal(unname(fit$scaling$scale), c(sd(cars$wt), 1, 1, 1))
  expect_equal(unname(fit$scaling$center), c(mean(cars$wt), 3, 0, 0))
  expect_true(all(is.finite(predict(fit, cars))))
})

test_that("the family follows the response unless given", {
  cases <- list(
    list(y = mtcars$mpg, family = "gaussian"),
    list(y = cbind(mpg = mtcars$mpg, qsec = mtcars$qsec), family = "gaussian"),
    list(y = factor(mtcars$am), family = "binomial"),
    list(y = mtcars$am == 1, family = "binomial"),
    list(y = factor(mtcars$gear), family = "multinomial"),
    list(y = survival::Surv(mtcars$qsec, mtcars$vs), family = "cox")
  )
  for (case in cases) {
    fit <- quick_fit(mtcars[c("wt", "hp")], case$y)
    expect_identical(fit$family, case$family)
  }
  # A numeric 0/1 response can be modelled as binomial when asked.
  fit <- quick_fit(mtcars[c("wt", "hp")], mtcars$am, family = "binomial")
  expect_identical(levels(predict(fit, mtcars[1:3, ])), c("0", "1"))
})

test_that("weights can name a column of the data, which is then no predictor", {
  cars <- transform(mtcars[c("mpg", "wt", "hp", "qsec")], w = rep(c(1, 3, 2, 0.5), 8))
  predictors <- c("wt", "hp", "qsec")
  by_values <- quick_fit(cars[predictors], cars$mpg, weights = cars$w)
  by_column <- list(
    formula = quick_fit(mpg ~ ., data = cars, weights = "w"),
    data_frame = quick_fit(cars[c(predictors, "w")], cars$mpg, weights = "w"),
    matrix = quick_fit(as.matrix(cars[c(predictors, "w")]), cars$mpg, weights = "w")
  )
  # New rows need no weights column.
  new_rows <- cars[1:5, predictors]
  for (name in names(by_column)) {
    fit <- by_column[[name]]
    expect_identical(fit$n_inputs, 3L, info = name)
    expect_identical(fit$case_weights, cars$w, info = name)
    rows <- if (name == "matrix") as.matrix(new_rows) else new_rows
    expect_identical(predict(fit, rows), predict(by_values, new_rows), info = name)
  }
})

test_that("weights, offsets and groups written as glm() takes them read the columns of the data", {
  cars <- transform(mtcars[c("mpg", "wt", "hp", "qsec", "cyl")], w = rep(c(1, 3, 2, 0.5), 8),
                    exposure = rep(c(1, 2), 16), g = factor(cyl))
  predictors <- c("wt", "hp", "qsec")
  new_rows <- cars[1:5, ]
  w <- "an object of the caller's that the column of the same name hides"
  same <- function(written, quoted, info) {
    expect_identical(written$n_inputs, quoted$n_inputs, info = info)
    expect_identical(predict(written, new_rows), predict(quoted, new_rows), info = info)
  }
  # A bare column name is the column's name: the column is then no predictor.
  with_w <- cars[c("mpg", predictors, "w")]
  by_name <- quick_fit(mpg ~ ., data = with_w, weights = w)
  expect_identical(by_name$n_inputs, 3L)
  same(by_name, quick_fit(mpg ~ ., data = with_w, weights = "w"), "formula, weights")
  same(quick_fit(cars[c(predictors, "w")], cars$mpg, weights = w),
       quick_fit(cars[c(predictors, "w")], cars$mpg, weights = "w"), "data frame, weights")
  grouped <- function(...) quick_fit(mpg ~ wt + hp + qsec, data = cars, ...)
  same(grouped(groups = g), grouped(groups = "g"), "groups")
  # An expression of columns is evaluated among them.
  same(quick_fit(mpg ~ wt + hp + qsec, data = cars, weights = w * 2),
       quick_fit(mpg ~ wt + hp + qsec, data = cars, weights = cars$w * 2), "weights expression")
  # Its other names are looked up where it was written, not where the formula was.
  written_elsewhere <- mpg ~ wt + hp + qsec
  inside <- function(data) {
    scale <- 2
    quick_fit(written_elsewhere, data = data, weights = w * scale)
  }
  same(inside(cars), quick_fit(written_elsewhere, data = cars, weights = cars$w * 2),
       "weights expression in a function")
  # An offset expression is the formula's offset() term, which new rows evaluate again.
  counts <- transform(cars, y = round(mpg * exposure))
  same(quick_fit(y ~ wt + hp, data = counts, family = "poisson", offset = log(exposure)),
       quick_fit(y ~ wt + hp + offset(log(exposure)), data = counts, family = "poisson"),
       "offset expression")
})
