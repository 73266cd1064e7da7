# A network without hidden layers starts at zero weights and is a generalised linear model of
# the standardised predictors; trained to convergence (full batches, a cosine schedule) it has
# to land on the maximum-likelihood estimates that glm() and coxph() compute.

converged_linear_fit <- function(formula, data, ...) {
  set.seed(1)
  tessarok(formula, data = data, hidden = integer(0), epochs = 1000L, batch_size = nrow(data),
           learning_rate = 0.05, lr_schedule = "cosine", validation = 0, ensemble = 1L, ...)
}

linear_coefficients <- function(fit) {
  c(network_of(fit)$network$biases[[1]], network_of(fit)$network$weights[[1]])
}

test_that("gaussian, binomial and poisson-with-offset fits reproduce glm", {
  pima <- MASS::Pima.tr
  insurance <- transform(MASS::Insurance, age = as.numeric(Age), group = as.numeric(Group))
  cases <- list(
    gaussian = list(formula = mpg ~ wt + hp + qsec, data = mtcars,
                    columns = c("mpg", "wt", "hp", "qsec"), family = gaussian()),
    binomial = list(formula = type ~ glu + bmi + ped + age, data = pima,
                    columns = c("glu", "bmi", "ped", "age"), family = binomial()),
    poisson = list(formula = Claims ~ age + group + offset(log(Holders)), data = insurance,
                   columns = c("age", "group"), family = poisson())
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    fit <- converged_linear_fit(case$formula, case$data, family = name)
    reference <- glm(case$formula, data = standardise(case$data, case$columns),
                     family = case$family)
    expect_equal(unname(linear_coefficients(fit)), unname(coef(reference)), tolerance = 1e-8,
                 info = name)
    # Predictions on the response scale go through the stored standardisation of predictors
    # (and, for gaussian, of the response) and the offset read from the new rows.
    original <- glm(case$formula, data = case$data, family = case$family)
    predicted <- predict(fit, case$data, type = if (name == "binomial") "prob" else "numeric")
    if (name == "binomial") predicted <- predicted[["Yes"]]
    expect_equal(unname(predicted), unname(fitted(original)), tolerance = 1e-8, info = name)
  }
})

test_that("case weights reach the objective as glm weights do", {
  pima <- MASS::Pima.tr
  weights <- rep(c(1, 3, 2), length.out = nrow(pima))
  fit <- converged_linear_fit(type ~ glu + bmi + age, pima, weights = weights)
  reference <- glm(type ~ glu + bmi + age, data = standardise(pima, c("glu", "bmi", "age")),
                   family = binomial(), weights = weights)
  expect_equal(unname(linear_coefficients(fit)), unname(coef(reference)), tolerance = 1e-8)
})

test_that("a Cox fit without ties reproduces coxph: coefficients, lp and survival curves", {
  d <- pbc_complete()
  d <- d[!duplicated(d$time) & !duplicated(d$time, fromLast = TRUE), ]
  formula <- survival::Surv(time, dead) ~ age + bili + albumin
  fit <- converged_linear_fit(formula, d)
  expect_identical(fit$family, "cox")

  on_standard_scale <- survival::coxph(formula, data = standardise(d, c("age", "bili", "albumin")))
  expect_equal(unname(network_of(fit)$network$weights[[1]][, 1]), unname(coef(on_standard_scale)),
               tolerance = 1e-8)

  reference <- survival::coxph(formula, data = d)
  expect_equal(unname(predict(fit, d, type = "lp")), unname(predict(reference, type = "lp")),
               tolerance = 1e-7)
  times <- c(400, 1000, 2000, 3000)
  curves <- summary(survival::survfit(reference, newdata = d[1:5, ]), times = times)$surv
  expect_equal(unname(predict(fit, d[1:5, ], type = "survival", times = times)),
               unname(t(curves)), tolerance = 1e-7)
})

test_that("the Breslow baseline handles tied times and case weights as survfit does", {
  lung <- na.omit(survival::lung[, c("time", "status", "age", "ph.ecog")])
  lung$dead <- as.numeric(lung$status == 2)
  weights <- rep(c(1, 2, 0.5), length.out = nrow(lung))
  set.seed(1)
  fit <- tessarok(survival::Surv(time, dead) ~ age + ph.ecog, data = lung, weights = weights,
                  hidden = integer(0), epochs = 50L, learning_rate = 0.01, validation = 0,
                  ensemble = 1L)
  # coxph started at the network's coefficients (on the original scale) and not iterated
  # gives the Breslow survival curves of exactly these linear predictors.
  beta <- network_of(fit)$network$weights[[1]][, 1] / fit$scaling$scale
  fixed <- survival::coxph(survival::Surv(time, dead) ~ age + ph.ecog, data = lung,
                           weights = weights, ties = "breslow", init = beta,
                           control = survival::coxph.control(iter.max = 0))
  times <- c(5, 100, 365, 500, 1000)
  expected <- summary(survival::survfit(fixed, newdata = lung[1:4, ], ctype = 1),
                      times = times, extend = TRUE)$surv
  expect_equal(unname(predict(fit, lung[1:4, ], type = "survival", times = times)),
               unname(t(expected)), tolerance = 1e-10)
})
