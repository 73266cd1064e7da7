# Prediction: the types of each family and how they relate, survival curves at any times,
# factor levels and group levels unseen in training, offsets of new rows, saved fits.

test_that("the prediction types of each family agree with one another", {
  rows <- mtcars[1:6, ]
  binary <- quick_fit(factor(am, labels = c("auto", "manual")) ~ wt + hp, data = mtcars)
  prob <- predict(binary, rows, type = "prob")
  expect_named(prob, c("auto", "manual"))
  expect_equal(prob$manual, plogis(predict(binary, rows, type = "link")))
  expect_equal(as.character(predict(binary, rows)),
               ifelse(prob$manual > 0.5, "manual", "auto"))

  classes <- quick_fit(factor(gear) ~ wt + hp, data = mtcars)
  prob <- predict(classes, rows, type = "prob")
  link <- predict(classes, rows, type = "link")
  expect_named(prob, c("3", "4", "5"))
  expect_equal(as.matrix(prob), exp(link) / rowSums(exp(link)))
  expect_equal(predict(classes, rows), factor(c("3", "4", "5")[max.col(prob)], c("3", "4", "5")))

  counts <- quick_fit(carb ~ wt + hp, data = mtcars, family = "poisson")
  expect_equal(predict(counts, rows), exp(predict(counts, rows, type = "link")))

  two_outputs <- quick_fit(cbind(mpg, qsec) ~ wt + hp, data = mtcars)
  expect_identical(dim(predict(two_outputs, rows)), c(6L, 2L))
  expect_identical(colnames(predict(two_outputs, rows)), c("mpg", "qsec"))

  cox <- quick_fit(survival::Surv(qsec, vs) ~ wt + hp, data = mtcars)
  expect_equal(predict(cox, rows, type = "risk"), exp(predict(cox, rows, type = "lp")))
  expect_equal(mean(predict(cox, mtcars)), 0)  # centred like coxph

  discrete <- quick_fit(survival::Surv(qsec, vs) ~ wt + hp, data = mtcars,
                        family = "discrete_survival")
  hazards <- plogis(predict(discrete, rows, type = "link"))
  expect_equal(unname(predict(discrete, rows)), unname(t(apply(1 - hazards, 1, cumprod))))
})

test_that("survival curves are non-increasing step functions in [0, 1] at any times", {
  pbc <- pbc_complete()[1:120, ]
  fits <- list(
    cox = quick_fit(survival::Surv(time, dead) ~ age + bili + albumin, data = pbc),
    discrete = quick_fit(survival::Surv(time, dead) ~ age + bili + albumin, data = pbc,
                         family = "discrete_survival", time_grid = c(500, 1000, 2000, 3000))
  )
  times <- c(3500, 0, 250, 999, 1000, 1500, 5000)
  for (name in names(fits)) {
    curves <- predict(fits[[name]], pbc[1:10, ], type = "survival", times = sort(times))
    expect_identical(dim(curves), c(10L, length(times)), info = name)
    expect_true(all(curves >= 0 & curves <= 1), info = name)
    expect_true(all(apply(curves, 1, diff) <= 0), info = name)
    expect_equal(unname(curves[, 1]), rep(1, 10), info = name)  # before any event
  }
  # Between two grid times the discrete-time curve keeps the value of the earlier one.
  at_grid <- predict(fits$discrete, pbc[1:10, ])
  between <- predict(fits$discrete, pbc[1:10, ], times = c(499, 999, 1999, 2500, 9999))
  expect_equal(unname(between), unname(cbind(1, at_grid[, c(1, 2, 3, 4)])))
  expect_identical(colnames(at_grid), c("500", "1000", "2000", "3000"))
})

test_that("unseen and missing factor levels take the training level frequencies, with one warning", {
  skip_if_not_installed("recipes")
  frequencies <- as.numeric(prop.table(table(mtcars$cyl)))
  for (ordered in c(FALSE, TRUE)) {
    cars <- transform(mtcars, cyl = factor(cyl, ordered = ordered))
    as_cyl <- function(values) factor(values, ordered = ordered)
    # A factor of the data, one made inside the formula, one met twice by the x/y interface and
    # one a recipe passes on.
    fits <- list(
      data = quick_fit(mpg ~ wt + cyl, data = cars, hidden = integer(0)),
      formula = quick_fit(if (ordered) mpg ~ wt + ordered(cyl) else mpg ~ wt + factor(cyl),
                          data = mtcars, hidden = integer(0)),
      xy = quick_fit(cars[c("wt", "cyl")], cars$mpg, hidden = integer(0)),
      recipe = quick_fit(recipes::recipe(mpg ~ wt + cyl, data = cars), data = cars,
                         hidden = integer(0))
    )
    for (name in names(fits)) {
      info <- paste(name, if (ordered) "ordered")
      made <- name == "formula"
      # Levels given as a plain factor, and a single row whose factor has one level only: the
      # training levels, ordered or not, are what counts.
      per_level <- predict(fits[[name]], data.frame(wt = 3, cyl = if (made) c(4, 6, 8) else
        factor(c("4", "6", "8"))))
      expect_identical(predict(fits[[name]], data.frame(wt = 3, cyl = if (made) 6 else as_cyl("6"))),
                       per_level[2], info = info)
      novel <- list(text = c("12", NA), factor = as_cyl(c("12", NA)))
      if (made) novel <- list(number = c(12, NA))
      for (form in names(novel)) {
        warnings <- warnings_of(predicted <- predict(fits[[name]],
                                                     data.frame(wt = 3, cyl = novel[[form]])))
        expect_length(warnings, 1L)
        expect_match(warnings, "not seen in training: `.*cyl\\)?` \\(12, NA\\)",
                     info = paste(info, form))
        # The network is linear here, so an average indicator gives the average prediction.
        expect_equal(predicted, rep(sum(frequencies * per_level), 2), tolerance = 1e-12,
                     info = paste(info, form))
      }
    }
  }
})

test_that("a level no training row has is unseen: new rows of it are predicted as a new level", {
  skip_if_not_installed("recipes")
  # Its indicator would be 0 on every training row, leaving the weights from it untrained.
  set.seed(51)
  n <- 120
  for (ordered in c(FALSE, TRUE)) {
    levels_of <- function(values) factor(values, levels = c("a", "b", "empty"), ordered = ordered)
    d <- data.frame(x = rnorm(n), f = levels_of(sample(c("a", "b"), n, TRUE)))
    d$y <- d$x + (d$f == "b") + rnorm(n, sd = 0.1)
    # Default fits of ten blended networks, trained briefly.
    fits <- list(formula = quick_fit(y ~ x + f, data = d, validation = 0.1, ensemble = NULL),
                 xy = quick_fit(d[c("x", "f")], d$y, validation = 0.1, ensemble = NULL),
                 recipe = quick_fit(recipes::recipe(y ~ x + f, data = d), data = d,
                                    validation = 0.1, ensemble = NULL))
    for (name in names(fits)) {
      info <- paste(name, if (ordered) "ordered")
      expect_length(fits[[name]]$members, 10L)
      empty <- warnings_of(at_empty <- predict(fits[[name]],
                                               data.frame(x = 0, f = levels_of("empty"))))
      expect_match(empty, "not seen in training: `f` \\(empty\\)", info = info)
      new <- suppressWarnings(predict(fits[[name]], data.frame(x = 0, f = "new")))
      expect_identical(at_empty, new, info = info)
    }
  }
})

test_that("a missing number is an error naming rows and columns, whatever else its row holds", {
  cars <- transform(mtcars, cyl = factor(cyl))
  fits <- list(
    formula = quick_fit(mpg ~ wt + log(hp) + cyl, data = cars),
    made_in_formula = quick_fit(mpg ~ wt + log(hp) + factor(cyl), data = mtcars),
    xy = quick_fit(cars[c("wt", "hp", "cyl")], cars$mpg)
  )
  rows <- cars[1:4, c("wt", "hp", "cyl")]
  # Row 2 lacks its number and its factor value at once: it used to be filled in silently.
  cases <- list(
    list(transform(rows, wt = c(1, NA, 2, 3), cyl = factor(c(4, NA, 6, 8))), "Row 2", "`wt`"),
    list(transform(rows, wt = c(NA, 2, Inf, 3)), "Rows 1, 3", "`wt`"),
    list(transform(rows, wt = c(NA, 2, 3, 4), hp = c(100, 110, NA, 130)), "Rows 1, 3",
         "`wt`, `")
  )
  for (name in names(fits)) {
    for (case in cases) {
      new_data <- case[[1]]
      if (name == "made_in_formula") new_data$cyl <- as.numeric(as.character(new_data$cyl))
      expect_no_warning(error <- expect_rejected(predict(fits[[name]], new_data), "new_data"))
      expect_match(flat_message(error), paste(case[[2]], "have|has them in column"), info = name)
      expect_match(flat_message(error), case[[3]], fixed = TRUE, info = name)
    }
  }
  # A transformation is named as written, with the rows where it is not a number.
  negative_hp <- transform(rows, hp = c(-1, 1, 2, 3))
  error <- expect_error(suppressWarnings(predict(fits$formula, negative_hp)))
  expect_match(flat_message(error), "Row 1 has them in column `log(hp)`", fixed = TRUE)
})

test_that("a recipe's own imputation comes first: only what it leaves unseen is warned about", {
  skip_if_not_installed("recipes")
  cars <- transform(mtcars, cyl = factor(cyl))
  imputing <- quick_fit(recipes::step_impute_mode(recipes::recipe(mpg ~ wt + cyl, data = cars),
                                                  cyl), data = cars)
  plain <- quick_fit(recipes::recipe(mpg ~ wt + cyl, data = cars), data = cars)
  rows <- transform(cars[1:3, ], cyl = factor(c(4, NA, 8), levels = levels(cars$cyl)))
  imputed <- transform(rows, cyl = factor(c(4, 8, 8), levels = levels(cars$cyl)))  # 8 is the mode
  expect_no_warning(predicted <- predict(imputing, rows))
  expect_identical(predicted, predict(imputing, imputed))
  expect_warning(predict(plain, rows), "not seen in training: `cyl` \\(NA\\)")
})

test_that("numbers given for a factor are one clear error naming the column", {
  skip_if_not_installed("recipes")
  cars <- transform(mtcars, am = factor(am, labels = c("auto", "manual")))
  fits <- list(formula = quick_fit(mpg ~ wt + am, data = cars),
               xy = quick_fit(cars[c("wt", "am")], cars$mpg),
               recipe = quick_fit(recipes::recipe(mpg ~ wt + am, data = cars), data = cars))
  for (name in names(fits)) {
    codes <- transform(cars[1:3, ], am = c(0L, 1L, 1L))
    expect_no_warning(error <- expect_rejected(predict(fits[[name]], codes), "new_data"))
    expect_match(flat_message(error), "Column am of `new_data` is an integer vector", fixed = TRUE,
                 info = name)
    expect_match(flat_message(error), "trained with a factor of levels \"auto\" and \"manual\"",
                 fixed = TRUE, info = name)
  }
})

test_that("factors made inside the formula predict single rows as they predict many", {
  fits <- list(
    numeric = quick_fit(mpg ~ wt + factor(cyl) + factor(am):hp, data = mtcars),
    class = quick_fit(factor(vs) ~ wt + factor(gear), data = mtcars)
  )
  rows <- mtcars[c(1, 3, 5), ]  # cylinders 6, 4, 8; a row alone has a single level
  for (name in names(fits)) {
    together <- predict(fits[[name]], rows, type = if (name == "class") "prob")
    one_by_one <- lapply(seq_len(nrow(rows)), function(i) {
      predict(fits[[name]], rows[i, ], type = if (name == "class") "prob")
    })
    expect_equal(do.call(rbind, lapply(one_by_one, as.data.frame)),
                 as.data.frame(together), ignore_attr = TRUE, info = name)
  }
})

test_that("group columns get a learned term per level, and none for unseen levels", {
  chicks <- as.data.frame(ChickWeight)
  set.seed(5)
  test <- sample.int(nrow(chicks), 100L)
  fit_with <- function(formula, ...) {
    set.seed(1)
    tessarok(formula, data = chicks[-test, ], epochs = 60L, learning_rate = 0.01, ...)
  }
  grouped <- fit_with(weight ~ ., groups = "Chick")
  plain <- fit_with(weight ~ Time + Diet)
  # Time and four Diet indicators: Chick is no predictor.
  expect_identical(names(grouped$scaling$center), c("Time", paste0("Diet", 1:4)))
  rmse <- function(fit) sqrt(mean((predict(fit, chicks[test, ]) - chicks$weight[test])^2))
  expect_lt(rmse(grouped), 0.85 * rmse(plain))

  # The term of a level is added to the output; an unseen level gets none.
  linear <- quick_fit(weight ~ Time, data = chicks, groups = "Chick", hidden = integer(0))
  row <- chicks[1, ]
  unseen <- transform(row, Chick = "not a chick")
  level <- match(as.character(row$Chick), linear$groups$levels$Chick)
  term <- network_of(linear)$network$group_weights[[1]][level, 1]
  expect_equal(predict(linear, row) - suppressWarnings(predict(linear, unseen)),
               term * linear$outcome$scale[[1]])
})

test_that("group values not seen in training get no term, with one warning naming them", {
  chicks <- as.data.frame(ChickWeight)
  fit <- quick_fit(weight ~ Time, data = chicks, groups = "Chick", hidden = integer(0))
  rows <- chicks[c(1, 13, 25, 37), ]
  term <- function(chick) {
    level <- match(chick, fit$groups$levels$Chick)
    network_of(fit)$network$group_weights[[1]][level, 1] * fit$outcome$scale[[1]]
  }
  no_term <- predict(fit, rows) - vapply(as.character(rows$Chick), term, numeric(1))
  cases <- list(
    new_level = list(values = c("a new chick", "1", "a new chick", "2"), unseen = c(1, 3),
                     report = "`Chick` (a new chick)"),
    missing = list(values = c(NA, "1", "2", NA), unseen = c(1, 4), report = "`Chick` (NA)"),
    both = list(values = c(NA, "a new chick", "1", "2"), unseen = 1:2,
                report = "`Chick` (NA, a new chick)")
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    new_rows <- transform(rows, Chick = case$values)
    predicted <- NULL
    warnings <- warnings_of(predicted <- predict(fit, new_rows))
    expect_length(warnings, 1L)
    expect_match(warnings, paste0("has group values not seen in training: ", case$report, "."),
                 fixed = TRUE, info = name)
    expect_equal(predicted[case$unseen], no_term[case$unseen], ignore_attr = TRUE, info = name)
    seen <- setdiff(1:4, case$unseen)
    expect_equal(predicted[seen], no_term[seen] + vapply(case$values[seen], term, numeric(1)),
                 ignore_attr = TRUE, info = name)
  }
  expect_snapshot(invisible(predict(fit, transform(rows, Chick = c(NA, "new", "1", "2")))))
  # Numbers are the group's values only where training held numbers.
  chicks_by_number <- transform(chicks, Chick = as.integer(as.character(Chick)))
  by_number <- quick_fit(weight ~ Time, data = chicks_by_number,
                         groups = "Chick", hidden = integer(0))
  expect_no_warning(predict(by_number, transform(rows, Chick = as.integer(as.character(Chick)))))
  expect_error(predict(fit, transform(rows, Chick = as.integer(Chick))),
               "Group column Chick of `new_data` holds numbers", fixed = TRUE)
})

test_that("offsets of new rows come from new_data, whichever way they were given", {
  insurance <- MASS::Insurance
  by_formula <- quick_fit(Claims ~ Age + offset(log(Holders)), data = insurance,
                          family = "poisson")
  doubled <- transform(insurance, Holders = 2 * Holders)
  expect_equal(predict(by_formula, doubled), 2 * predict(by_formula, insurance))

  insurance$log_holders <- log(insurance$Holders)
  by_column <- quick_fit(Claims ~ Age, data = insurance, family = "poisson",
                         offset = "log_holders")
  by_values <- quick_fit(Claims ~ Age, data = insurance, family = "poisson",
                         offset = log(insurance$Holders))
  expected <- predict(by_formula, insurance)
  expect_equal(predict(by_column, insurance), expected, tolerance = 1e-12)
  expect_equal(predict(by_values, insurance, offset = insurance$log_holders), expected,
               tolerance = 1e-12)

  # A missing or infinite offset of a new row is an error naming the term and the rows.
  with_gap <- transform(insurance[1:4, ], Holders = c(1, NA, 0, 5))
  error <- expect_rejected(predict(by_formula, with_gap), "new_data")
  expect_match(flat_message(error), "in the formula term `offset(log(Holders))`", fixed = TRUE)
  expect_match(flat_message(error), "Rows 2, 3 have them", fixed = TRUE)

  # For gaussian the offset is on the response scale even though the response is standardised.
  shifted <- quick_fit(mpg ~ wt + offset(qsec), data = mtcars)
  later <- transform(mtcars, qsec = qsec + 1)
  expect_equal(predict(shifted, later) - predict(shifted, mtcars), rep(1, nrow(mtcars)))
})

test_that("`offset` is refused by a model that was not fitted with numeric offsets", {
  cars <- transform(mtcars, log_hp = log(hp))
  fits <- list(
    "fitted without an offset" = quick_fit(mpg ~ wt, data = cars),
    "column log_hp" = quick_fit(mpg ~ wt, data = cars, offset = "log_hp"),
    "`offset()` terms" = quick_fit(mpg ~ wt + offset(log_hp), data = cars)
  )
  for (name in names(fits)) {
    error <- expect_rejected(predict(fits[[name]], cars, offset = cars$log_hp), "offset")
    expect_match(flat_message(error), name, fixed = TRUE)
  }
})

test_that("an indicator named like another column does not stand in for it", {
  # Factor `V1` with level "1" gives the indicator `V11`, the name of a numeric column too (as
  # in data sets whose columns are V1, V2, ...). Renaming the numeric column must change nothing.
  set.seed(3)
  clash <- data.frame(V1 = factor(rep(c("1", "2", "3"), length.out = 60)), V11 = rnorm(60))
  clash$y <- 3 * clash$V11 + as.numeric(clash$V1)
  apart <- stats::setNames(clash, c("V1", "temperature", "y"))
  fits <- function(data) {
    list(formula = quick_fit(y ~ ., data = data),
         xy = quick_fit(data[1:2], data$y))
  }
  clashing <- fits(clash)
  renamed <- fits(apart)
  for (name in names(clashing)) {
    expect_identical(predict(clashing[[name]], clash), predict(renamed[[name]], apart),
                     info = name)
    expect_equal(unname(fitted(clashing[[name]])), unname(predict(clashing[[name]], clash)),
                 info = name)
  }
})

test_that("a fit saved with saveRDS predicts identically after reading it back", {
  pbc <- pbc_complete()
  pbc$edema <- factor(pbc$edema)
  pbc$lt <- log(pbc$time)
  fits <- list(
    cox = quick_fit(survival::Surv(time, dead) ~ age + bili + edema, data = pbc,
                    groups = "hepato"),
    poisson = quick_fit(dead ~ age + bili + edema + offset(lt), data = pbc,
                        family = "poisson", batch_norm = TRUE, dropout = 0.1)
  )
  path <- tempfile(fileext = ".rds")
  on.exit(unlink(path))
  for (name in names(fits)) {
    saveRDS(fits[[name]], path)
    restored <- readRDS(path)
    type <- if (name == "cox") "survival" else "numeric"
    expect_identical(predict(restored, pbc, type = type), predict(fits[[name]], pbc, type = type),
                     info = name)
  }
})

test_that("`newdata` is accepted as another name for `new_data`, but not both at once", {
  fit <- quick_fit(mpg ~ wt + hp, data = mtcars)
  expect_identical(predict(fit, newdata = mtcars), predict(fit, mtcars))
  expect_identical(predict(fit, newdata = mtcars[1:3, ], type = "link"),
                   predict(fit, new_data = mtcars[1:3, ], type = "link"))
  error <- expect_rejected(predict(fit, mtcars, newdata = mtcars), "newdata")
  expect_match(flat_message(error), "not both", fixed = TRUE)
  expect_rejected(predict(fit, new_data = mtcars, newdata = mtcars[1:3, ]), "new_data")
  # `predict(fit)` with no rows, the habit of lm() users, points to the training rows' fit.
  error <- expect_rejected(predict(fit), "new_data")
  expect_match(flat_message(error), "fitted(fit)", fixed = TRUE)
})

test_that("fractions are accepted where training had whole numbers; other types are not", {
  skip_if_not_installed("recipes")
  cars <- transform(mtcars, cyl = as.integer(cyl), gear = factor(gear))
  fits <- list(
    formula = quick_fit(mpg ~ wt + cyl + gear, data = cars),
    data_frame = quick_fit(cars[c("wt", "cyl", "gear")], cars$mpg),
    recipe = quick_fit(recipes::recipe(mpg ~ wt + cyl + gear, data = cars), data = cars)
  )
  # A what-if grid made with seq() holds doubles, some of them whole.
  grid <- data.frame(wt = 3, cyl = seq(4, 8, by = 0.5), gear = factor(4, levels = c(3, 4, 5)))
  for (name in names(fits)) {
    fit <- fits[[name]]
    predicted <- predict(fit, grid)
    expect_length(predicted, nrow(grid))
    expect_true(all(is.finite(predicted)), info = name)
    whole <- grid$cyl %% 1 == 0
    as_integers <- transform(grid[whole, ], cyl = as.integer(cyl))
    expect_identical(predicted[whole], predict(fit, as_integers), info = name)
    # A fraction reaches the network as it is, not rounded to a whole number.
    expect_false(isTRUE(all.equal(predicted[2], predicted[1])), info = name)
    expect_rejected(predict(fit, transform(grid, cyl = "six")), "new_data", info = name)
  }
})

test_that("data larger than a chunk is predicted in chunks with the result of one pass", {
  # Chunks of 2000 rows, the last with the remainder: large enough for the matrix library to use
  # the kernels of one pass.
  set.seed(3)
  n <- 6500
  d <- data.frame(a = rnorm(n), b = factor(sample(c("u", "v", "w"), n, replace = TRUE)),
                  exposure = runif(n, 0.5, 2), time = rexp(n), status = rbinom(n, 1, 0.7))
  d$y <- d$a + (d$b == "v") + rnorm(n)
  d$count <- rpois(n, d$exposure * exp(0.3 * d$a))
  d$cls <- factor(c("p", "q", "r")[1 + (d$a > 0) + (d$a > 1)])
  train <- d[1:300, ]
  fits <- list(
    gaussian = quick_fit(y ~ a + b, data = train),
    poisson = quick_fit(count ~ a + b + offset(log(exposure)), data = train, family = "poisson"),
    multinomial = quick_fit(cls ~ a + b, data = train),
    cox = quick_fit(survival::Surv(time, status) ~ a + b, data = train),
    discrete = quick_fit(survival::Surv(time, status) ~ a + b, data = train,
                         family = "discrete_survival"))
  for (family in names(fits)) {
    fit <- fits[[family]]
    for (type in tessarok:::family_of(fit$family)$prediction_types) {
      whole <- predict(fit, d, type = type)
      chunked <- withr::with_options(list(tessarok.prediction_chunk_rows = 2000L),
                                     predict(fit, d, type = type))
      expect_identical(chunked, whole, label = paste(family, type))
    }
  }
  # A chunk that warns or fails gives way to one pass, whose messages count over all rows.
  unseen <- d
  unseen$b <- as.character(unseen$b)
  unseen$b[c(3, 3000)] <- "new"
  one_pass <- warnings_of(predict(fits$gaussian, unseen))
  chunked <- withr::with_options(list(tessarok.prediction_chunk_rows = 2000L),
                                 warnings_of(predict(fits$gaussian, unseen)))
  expect_identical(chunked, one_pass)
  expect_length(chunked, 1L)
  broken <- d
  broken$a[4321] <- NA
  withr::with_options(list(tessarok.prediction_chunk_rows = 2000L),
                      expect_error(predict(fits$gaussian, broken), "4321"))
})

test_that("an ensemble's Cox risk is the mean of its networks' risks, not exp() of its lp", {
  set.seed(1)
  # The networks alone: five epochs leave them so far behind coxph() that their blends would
  # all be coxph() alone, and agree.
  cox <- suppressWarnings(tessarok(survival::Surv(time, dead) ~ age + bili + albumin,
                                   data = pbc_complete(), hidden = 4L, epochs = 5L,
                                   linear_blend = FALSE, progress = FALSE))
  rows <- pbc_complete()[1:20, ]
  members <- ensemble_members(cox)
  expect_length(members, 10L)
  risk <- predict(cox, rows, type = "risk")
  lp <- predict(cox, rows, type = "lp")
  expect_equal(risk, rowMeans(sapply(members, function(m) exp(predict(m, rows)))))
  # The mean of exponentials is at least the exponential of the mean, and more where the
  # networks disagree.
  expect_true(all(risk >= exp(lp) * (1 - 1e-12)))
  expect_gt(max(risk / exp(lp)), 1 + 1e-6)
})

# Rows far beyond the training rows: every predictor a thousand times its training value, and
# for the Poisson fit an exposure twenty times the largest. A network's output there is the
# continuation of its last linear pieces, without bound (through the log link, a mean of
# millions where the training rows had dozens), unless it is held near the range it took on its
# training rows: no farther past either end than that range is wide. Links are compared less
# their offsets: a Poisson rate, not a mean.
far_rows_case <- function(family, formula, type, offset = function(rows) 0) {
  list(family = family, formula = formula, type = type, offset = offset)
}

far_rows_cases <- list(
  far_rows_case("gaussian", y ~ x1 + x2 + z, "numeric"),
  far_rows_case("binomial", class ~ x1 + x2 + z, "link"),
  far_rows_case("poisson", counts ~ x1 + x2 + z + offset(log(exposure)), "link",
                function(rows) log(rows$exposure)),
  far_rows_case("cox", survival::Surv(time, status) ~ x1 + x2 + z, "lp")
)

far_rows_data <- function() {
  set.seed(3)
  n <- 150
  d <- data.frame(x1 = runif(n), x2 = rnorm(n), z = rnorm(n), exposure = runif(n, 1, 5))
  d$y <- d$x1 + sin(3 * d$x2) + rnorm(n, sd = 0.3)
  d$counts <- rpois(n, d$exposure * exp(0.5 + d$x1 + 0.5 * d$x2))
  d$class <- factor(d$y > median(d$y), labels = c("low", "high"))
  d$time <- rexp(n, exp(d$x1 - d$x2))
  d$status <- rbinom(n, 1, 0.8)
  d
}

far_beyond <- function(rows) {
  rows[c("x1", "x2", "z")] <- 1000 * rows[c("x1", "x2", "z")]
  rows$exposure <- 20 * max(rows$exposure)
  rows
}

# A network's training range widened by half its width on either side.
widened <- function(values) range(values) + c(-0.5, 0.5) * diff(range(values))

test_that("an ensemble's networks predict rows far beyond their training rows near the values they gave those rows", {
  d <- far_rows_data()
  far <- far_beyond(d)
  for (case in far_rows_cases) {
    set.seed(5)
    fit <- suppressWarnings(tessarok(case$formula, d, family = case$family,
                                     linear_blend = FALSE, epochs = 30))
    link <- function(object, rows) predict(object, rows, type = case$type) - case$offset(rows)
    members <- ensemble_members(fit)
    expect_gt(length(members), 1L)
    bounds <- vapply(members, function(m) widened(link(m, d)), numeric(2))
    tolerance <- 1e-9 * max(abs(bounds))
    # Links are averaged over the networks, so the fit's lie within the widest of the bounds.
    far_links <- link(fit, far)
    expect_true(all(far_links >= min(bounds[1, ]) - tolerance &
                      far_links <= max(bounds[2, ]) + tolerance), info = case$family)
    # One network's far rows lie within its own bounds, some of them on one.
    one <- link(members[[1]], far)
    expect_true(all(one >= bounds[1, 1] - tolerance & one <= bounds[2, 1] + tolerance),
                info = case$family)
    expect_true(any(pmin(abs(one - bounds[1, 1]), abs(one - bounds[2, 1])) < tolerance),
                info = case$family)
  }
})

test_that("the default fit holds its networks near their training range, and a Poisson linear model, not a gaussian one", {
  d <- far_rows_data()
  without_ranges <- function(object) {
    object$members <- lapply(object$members, function(m) {
      m$network_range <- NULL
      m$linear$range <- NULL
      m
    })
    object
  }
  linear_only <- function(object) {
    object$members <- lapply(object$members, function(m) {
      m$linear$share <- 0
      m
    })
    object
  }
  set.seed(6)
  fit <- suppressWarnings(tessarok(far_rows_cases[[3]]$formula, d, family = "poisson"))
  far <- far_beyond(d[1:20, ])
  expect_true(all(vapply(fit$members, function(m) m$linear$share, numeric(1)) > 0))
  # Fits saved before the ranges were kept predict as they did; the training rows are never
  # beyond them, so their predictions are the same to the last bit.
  expect_identical(predict(without_ranges(fit), d), predict(fit, d))
  expect_identical(fitted(fit), predict(fit, d))
  bounded <- predict(fit, far)
  expect_true(all(is.finite(bounded)))
  expect_false(isTRUE(all.equal(bounded, predict(without_ranges(fit), far))))
  # At share 0 the Poisson fit is its linear model alone, whose log means, offsets left out,
  # are held within half their training spread past either end.
  alone <- linear_only(fit)
  log_means <- function(rows) predict(alone, rows, type = "link") - log(rows$exposure)
  bounds <- widened(log_means(d))
  far_links <- log_means(far)
  tolerance <- 1e-9 * max(abs(bounds))
  expect_true(all(far_links >= bounds[1] - tolerance & far_links <= bounds[2] + tolerance))
  expect_false(isTRUE(all.equal(predict(alone, far), predict(without_ranges(alone), far))))
  # A gaussian linear model carries its trend on beyond the rows, as lm() does.
  set.seed(6)
  gaussian <- suppressWarnings(tessarok(far_rows_cases[[1]]$formula, d))
  expect_null(gaussian$members[[1]]$linear$range)
  expect_identical(predict(linear_only(gaussian), far),
                   predict(without_ranges(linear_only(gaussian)), far))
})
