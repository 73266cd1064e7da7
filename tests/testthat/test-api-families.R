# Each family, fitted on a real data set with the default network, must beat a trivial
# baseline on rows it did not see, and an ordinary fit like these gives no warning.

held_out <- function(n, size, seed) {
  set.seed(seed)
  sample.int(n, size)
}

test_that("gaussian regression beats the training mean on held-out Boston tracts", {
  boston <- MASS::Boston
  test <- held_out(nrow(boston), 106L, seed = 2)
  set.seed(1)
  expect_no_warning(fit <- tessarok(medv ~ ., data = boston[-test, ]))
  expect_identical(fit$family, "gaussian")
  rmse <- sqrt(mean((predict(fit, boston[test, ]) - boston$medv[test])^2))
  baseline <- sqrt(mean((mean(boston$medv[-test]) - boston$medv[test])^2))
  expect_lt(rmse, 0.5 * baseline)
})

test_that("binary and multiclass classifiers beat the majority class on held-out rows", {
  set.seed(1)
  expect_no_warning(pima <- tessarok(type ~ ., data = MASS::Pima.tr))
  expect_identical(pima$family, "binomial")
  test <- MASS::Pima.te
  accuracy <- mean(predict(pima, test) == test$type)
  expect_gt(accuracy, max(prop.table(table(MASS::Pima.tr$type))) + 0.04)

  test <- seq(3L, nrow(iris), by = 3L)
  set.seed(1)
  expect_no_warning(species <- tessarok(Species ~ ., data = iris[-test, ], learning_rate = 0.01))
  expect_identical(species$family, "multinomial")
  accuracy <- mean(predict(species, iris[test, ]) == iris$Species[test])
  expect_gt(accuracy, 0.85)  # the majority class gives 1/3
})

test_that("a Poisson model with an exposure offset beats a constant death rate per km", {
  # Monthly UK drivers killed, with the distance driven as exposure.
  seatbelts <- data.frame(as.data.frame(Seatbelts),
                          month = factor(month.abb[cycle(Seatbelts)], levels = month.abb))
  test <- held_out(nrow(seatbelts), 48L, seed = 4)
  set.seed(1)
  expect_no_warning(fit <- tessarok(DriversKilled ~ PetrolPrice + law + month + offset(log(kms)),
                                    data = seatbelts[-test, ], family = "poisson"))
  deviance <- function(mu, y) 2 * sum(ifelse(y > 0, y * log(y / mu), 0) - (y - mu))
  y <- seatbelts$DriversKilled[test]
  rate <- sum(seatbelts$DriversKilled[-test]) / sum(seatbelts$kms[-test])
  expect_lt(deviance(predict(fit, seatbelts[test, ]), y),
            0.75 * deviance(rate * seatbelts$kms[test], y))
})

test_that("both survival objectives rank held-out pbc patients far better than chance", {
  pbc <- pbc_complete()
  test <- held_out(nrow(pbc), 100L, seed = 3)
  harrell <- function(score) {
    survival::concordance(survival::Surv(time, dead) ~ score, data = pbc[test, ],
                          reverse = TRUE)$concordance
  }
  set.seed(1)
  expect_no_warning(cox <- tessarok(survival::Surv(time, dead) ~ ., data = pbc[-test, ]))
  expect_identical(cox$family, "cox")
  # A model without predictors ties every pair: concordance 0.5.
  expect_gt(harrell(predict(cox, pbc[test, ], type = "risk")), 0.75)

  set.seed(1)
  expect_no_warning(discrete <- tessarok(survival::Surv(time, dead) ~ ., data = pbc[-test, ],
                                         family = "discrete_survival"))
  # Lower survival over the grid means higher risk.
  expected_survival <- rowSums(predict(discrete, pbc[test, ]))
  expect_gt(harrell(-expected_survival), 0.75)
})

test_that("a time grid wholly outside the data's times fits with a warning saying where they lie", {
  lung <- na.omit(survival::lung[c("time", "status", "age")])
  grid_warnings <- function(family, grid) {
    messages <- warnings_of(quick_fit(survival::Surv(time, status) ~ age, data = lung,
                                      family = family, time_grid = grid))
    grep("time_grid", messages, value = TRUE, fixed = TRUE)
  }
  cases <- list(
    list(grid = c(1, 3), where = "lies before the first event"),
    list(grid = c(1100, 1500), where = "lies after the last observed time"),
    list(grid = c(3, 200, 2000), where = NULL)
  )
  for (family in c("cox", "discrete_survival")) {
    for (case in cases) {
      info <- paste(family, deparse(case$grid))
      found <- grid_warnings(family, case$grid)
      if (is.null(case$where)) {
        expect_length(found, 0L)
      } else {
        expect_length(found, 1L)
        expect_match(found, case$where, fixed = TRUE, info = info)
        expect_match(found, "times run from 5 to 1022, its events from 5 to 883", fixed = TRUE,
                     info = info)
      }
    }
  }
  expect_snapshot(invisible(quick_fit(survival::Surv(time, status) ~ age, data = lung,
                                      family = "cox", time_grid = c(1, 3))))
})
