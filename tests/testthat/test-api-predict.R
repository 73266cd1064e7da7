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

test_that("unseen and missing factor levels take the training level frequencies", {
  cars <- transform(mtcars, cyl = factor(cyl))
  fit <- quick_fit(mpg ~ wt + cyl, data = cars, hidden = integer(0))
  per_level <- predict(fit, data.frame(wt = 3, cyl = factor(c("4", "6", "8"))))
  frequencies <- as.numeric(prop.table(table(cars$cyl)))
  novel <- data.frame(wt = 3, cyl = c("12", NA))
  expect_warning(predicted <- predict(fit, novel), "cyl.*12, NA")
  # The network is linear here, so an average indicator gives the average prediction.
  expect_equal(predicted, rep(sum(frequencies * per_level), 2), tolerance = 1e-12)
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
  expect_identical(grouped$n_inputs, 5L)  # Time and four Diet indicators: Chick is no predictor
  rmse <- function(fit) sqrt(mean((predict(fit, chicks[test, ]) - chicks$weight[test])^2))
  expect_lt(rmse(grouped), 0.85 * rmse(plain))

  # The term of a level is added to the output; an unseen level gets none.
  linear <- quick_fit(weight ~ Time, data = chicks, groups = "Chick", hidden = integer(0))
  row <- chicks[1, ]
  unseen <- transform(row, Chick = "not a chick")
  term <- linear$network$group_weights[[1]][match(as.character(row$Chick), linear$groups$levels$Chick), 1]
  expect_equal(predict(linear, row) - predict(linear, unseen), term * linear$outcome$scale[[1]])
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

  # For gaussian the offset is on the response scale even though the response is standardised.
  shifted <- quick_fit(mpg ~ wt + offset(qsec), data = mtcars)
  later <- transform(mtcars, qsec = qsec + 1)
  expect_equal(predict(shifted, later) - predict(shifted, mtcars), rep(1, nrow(mtcars)))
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
