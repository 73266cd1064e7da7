# fitted() and residuals() work from what the fit keeps. Fitted values must be exactly what
# predict() gives for the training data; residuals must follow glm's and coxph's definitions,
# which serve as oracles for the same means and linear predictors.

insurance <- transform(MASS::Insurance, log_holders = log(Holders))
pima <- MASS::Pima.tr
pbc <- pbc_complete()

test_that("fitted values are predict()'s values for the training rows, in every family", {
  chicks <- as.data.frame(ChickWeight)
  two_outputs <- cbind(mpg = mtcars$mpg, qsec = mtcars$qsec)
  surv <- survival::Surv(pbc$time, pbc$dead)
  cases <- list(
    gaussian = list(fit = quick_fit(weight ~ Time + Diet, data = chicks, groups = "Chick",
                                    validation = 0.2),
                    expected = function(fit) predict(fit, chicks)),
    two_outputs = list(fit = quick_fit(mtcars[c("wt", "hp")], two_outputs,
                                       offset = mtcars$drat),
                       expected = function(fit) predict(fit, mtcars, offset = mtcars$drat)),
    poisson = list(fit = quick_fit(Claims ~ Age + District, data = insurance, family = "poisson",
                                   offset = "log_holders"),
                   expected = function(fit) predict(fit, insurance)),
    binomial = list(fit = quick_fit(type ~ glu + bmi, data = pima),
                    expected = function(fit) predict(fit, pima, type = "prob")[["Yes"]]),
    multinomial = list(fit = quick_fit(Species ~ ., data = iris),
                       expected = function(fit) as.matrix(predict(fit, iris, type = "prob"))),
    cox = list(fit = quick_fit(pbc[c("age", "bili")], surv, weights = pbc$albumin),
               expected = function(fit) predict(fit, pbc, type = "lp")),
    discrete_survival = list(fit = quick_fit(pbc[c("age", "bili")], surv,
                                             family = "discrete_survival"),
                             expected = function(fit) predict(fit, pbc))
  )
  for (name in names(cases)) {
    fit <- cases[[name]]$fit
    expect_identical(fitted(fit), cases[[name]]$expected(fit), info = name)
  }
  expect_identical(colnames(fitted(cases$multinomial$fit)), levels(iris$Species))
})

test_that("residuals of gaussian, binomial and poisson fits follow glm's definitions", {
  # A glm with no coefficients and the network's output as its offset has the network's
  # fitted means; its residuals are the reference, case weights acting as prior weights.
  cases <- list(
    gaussian = list(formula = mpg ~ wt + hp, data = mtcars, response = mtcars$mpg,
                    family = gaussian()),
    binomial = list(formula = type ~ glu + bmi, data = pima, response = pima$type,
                    family = binomial()),
    poisson = list(formula = Claims ~ Age + offset(log_holders), data = insurance,
                   response = insurance$Claims, family = poisson())
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    weights <- rep(c(1, 3, 2), length.out = nrow(case$data))
    fit <- quick_fit(case$formula, data = case$data, family = name, weights = weights)
    eta <- case$family$linkfun(fitted(fit))
    reference <- glm(case$response ~ 0 + offset(eta), family = case$family, weights = weights)
    for (type in c("deviance", "pearson", "response")) {
      expect_equal(unname(residuals(fit, type = type)), unname(residuals(reference, type = type)),
                   tolerance = 1e-10, info = paste(name, type))
    }
    expect_identical(residuals(fit), residuals(fit, type = "deviance"), info = name)
  }
})

test_that("Cox residuals follow coxph's for the same linear predictor, ties and weights included", {
  weights <- rep(c(1, 3, 2), length.out = nrow(pbc))
  tied <- transform(pbc, time = round(time, -2))  # many tied times
  fit <- quick_fit(survival::Surv(time, dead) ~ age + bili + albumin, data = tied,
                   weights = weights)
  lp <- fitted(fit)
  reference <- survival::coxph(survival::Surv(time, dead) ~ offset(lp), data = tied,
                               weights = weights, ties = "breslow")
  for (type in c("martingale", "deviance")) {
    expect_equal(unname(residuals(fit, type = type)), unname(residuals(reference, type = type)),
                 tolerance = 1e-10, info = type)
  }
  expect_identical(residuals(fit), residuals(fit, type = "martingale"))
})

test_that("multiclass residuals are class indicators minus class probabilities", {
  fit <- quick_fit(Species ~ ., data = iris)
  r <- residuals(fit)
  indicators <- outer(as.integer(iris$Species), 1:3, "==") + 0
  expect_equal(unname(r + fitted(fit)), indicators, tolerance = 1e-14)
  expect_identical(colnames(r), levels(iris$Species))
})

test_that("residual types that do not apply to the family are refused, naming `type`", {
  surv <- survival::Surv(pbc$time, pbc$dead)
  fits <- list(
    gaussian = quick_fit(mpg ~ wt, data = mtcars),
    multinomial = quick_fit(Species ~ ., data = iris),
    cox = quick_fit(pbc[c("age", "bili")], surv)
  )
  cases <- list(
    list("gaussian", "martingale"), list("gaussian", c("deviance", "pearson")),
    list("gaussian", NA_character_), list("multinomial", "pearson"),
    list("multinomial", "deviance"), list("cox", "pearson"), list("cox", "response")
  )
  for (case in cases) {
    error <- expect_rejected(residuals(fits[[case[[1]]]], type = case[[2]]), "type",
                             info = paste(case, collapse = " "))
    expect_match(flat_message(error), paste("for a", case[[1]], "fit"), fixed = TRUE)
  }
  discrete <- quick_fit(pbc[c("age", "bili")], surv, family = "discrete_survival")
  expect_error(residuals(discrete), "not defined for \"discrete_survival\" fits", fixed = TRUE)
  expect_rejected(residuals(fits$gaussian, kind = "response"), "kind")
  expect_rejected(fitted(fits$gaussian, mtcars), "fitted()")
})
