# Poisson counts of any size: the network's output is capped at exp(20) = 4.85e8 and floored in
# its loss at 1e-12, so counts far from 1 are fitted divided by a power of two and multiplied
# back. Counts of 1e9 used to be predicted as 4.85e8 on every row, without a word.

test_that("a linear network fits counts of any size, with or without an offset, as glm does", {
  insurance <- transform(MASS::Insurance, age = as.numeric(Age), group = as.numeric(Group))
  cases <- list(
    billions = list(formula = Claims ~ age + group, multiplier = 1e9),
    billions_per_holder = list(formula = Claims ~ age + group + offset(log(Holders)),
                               multiplier = 1e9),
    tiny_rates_per_holder = list(formula = Claims ~ age + group + offset(log(Holders)),
                                 multiplier = 1e-12)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    data <- transform(insurance, Claims = Claims * case$multiplier)
    set.seed(1)
    fit <- tessarok(case$formula, data = data, family = "poisson", hidden = integer(0),
                    epochs = 1000L, batch_size = nrow(data), learning_rate = 0.05,
                    validation = 0, ensemble = 1L)
    # The maximum-likelihood fit of counts times m is m times that of the counts; glm's own
    # iterations would stop at once on tiny counts, whose deviance is tiny.
    reference <- glm(case$formula, data = insurance, family = poisson())
    expect_equal(unname(predict(fit, data) / (fitted(reference) * case$multiplier)),
                 rep(1, nrow(data)), tolerance = 1e-7, info = name)
    expect_equal(unname(fitted(fit) / (fitted(reference) * case$multiplier)),
                 rep(1, nrow(data)), tolerance = 1e-7, info = name)
    expect_equal(unname(predict(fit, data, type = "link")),
                 unname(predict(reference, insurance, type = "link")) + log(case$multiplier),
                 tolerance = 1e-7, info = name)
  }
})

# Noisy data at the scales that used to fail: counts near 1e9 (alone, and as 0.5 per head of
# populations of 2e9 to 9e9), rates near 1e-12 given as the response with the exposure as
# weights, and counts near 5 over exposures of 1e9 to 1e10 (a rate of 1e-9 per unit).
count_scale_cases <- function() {
  set.seed(42)
  n <- 300
  d <- data.frame(x1 = rnorm(n), x2 = rnorm(n))
  linear <- 0.4 * d$x1 - 0.3 * d$x2
  exposure <- function(low) exp(runif(n, log(low), log(10 * low)))
  pop <- exposure(2e8)
  list(
    counts_1e9 = list(
      data = transform(d, y = round(1e9 * exp(linear + rnorm(n, 0, 0.05)))),
      formula = y ~ x1 + x2
    ),
    counts_1e9_over_population = list(
      data = transform(d, pop = pop, y = round(pop * 0.5 * exp(linear + rnorm(n, 0, 0.05)))),
      formula = y ~ x1 + x2 + offset(log(pop))
    ),
    tiny_rates_weighted_by_exposure = local({
      e <- exposure(1e12)
      list(data = transform(d, e = e, y = rpois(n, e * 1e-12 * exp(linear)) / e),
           formula = y ~ x1 + x2, weights = "e")
    }),
    tiny_rates_over_exposure = local({
      e <- exposure(1e9)
      list(data = transform(d, e = e, y = rpois(n, e * 1e-9 * exp(linear))),
           formula = y ~ x1 + x2 + offset(log(e)))
    })
  )
}

test_that("fits of any number of networks track glm at counts of 1e9 and rates of 1e-12, and report losses of the counts", {
  cases <- count_scale_cases()
  for (name in names(cases)) {
    case <- cases[[name]]
    data <- case$data
    w <- if (is.null(case$weights)) rep(1, nrow(data)) else data[[case$weights]]
    # glm's own iterations stall on rates of 1e-12 with weights of 1e12: its reference is fitted
    # to the same model of rates per 1e-12, which is exact.
    unit <- if (is.null(case$weights)) 1 else 1e-12
    reference_data <- transform(data, y_per_unit = y / unit, w_per_unit = w * unit)
    reference <- suppressWarnings(glm(update(case$formula, y_per_unit ~ .),
                                      data = reference_data, family = quasipoisson(),
                                      weights = w_per_unit))
    for (ensemble in list(NULL, 1L)) {
      info <- paste(name, "with", if (is.null(ensemble)) "the default networks" else "1 network")
      set.seed(1)
      # Unbalanced and unblended, so that the fitted values are exactly those of each network's
      # best epoch.
      fit <- tessarok(case$formula, data = data, family = "poisson", weights = case$weights,
                      epochs = 60L, ensemble = ensemble, balance = FALSE, linear_blend = FALSE,
                      progress = FALSE)
      ratio <- predict(fit, data) / (fitted(reference) * unit)
      expect_gt(median(ratio), 0.85, label = info)
      expect_lt(median(ratio), 1.15, label = info)
      spread <- quantile(ratio, c(0.05, 0.95))
      expect_true(all(spread > 0.67 & spread < 1.5), info = info)
      expect_equal(log2(fit$outcome$scale), round(log2(fit$outcome$scale)), info = info)
      # A network keeps the parameters of its best epoch, so its validation loss there is the
      # loss of its fitted values on its validation rows, on the scale of the counts.
      for (member in fit$members) {
        rows <- member$validation_rows
        mu <- member$fitted_values[rows]
        own <- sum(w[rows] * (mu - data$y[rows] * log(mu))) / sum(w[rows])
        expect_equal(member$history$valid_loss[member$best_epoch], own, tolerance = 1e-8,
                     info = info)
      }
      printed <- capture.output(print(fit))
      best <- network_of(fit)$history[network_of(fit)$best_epoch, ]
      expect_true(any(grepl(format(best$valid_loss, digits = 4), printed, fixed = TRUE)),
                  info = info)
    }
  }
})

test_that("ordinary counts are fitted unscaled, and fits saved before scaling predict as they did", {
  fit <- quick_fit(carb ~ wt + hp, data = mtcars, family = "poisson")
  expect_identical(fit$outcome$scale, 1)
  saved <- fit
  saved$outcome$scale <- NULL
  for (type in c("numeric", "link")) {
    expect_identical(predict(saved, mtcars, type = type), predict(fit, mtcars, type = type))
  }
})
