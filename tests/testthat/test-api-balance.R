# The balance property: on the data it was fitted to, a fit predicts the observed total, as a
# glm with an intercept and its canonical link does: sum(w * fitted) = sum(w * y), per output
# column and per class, for every network of the fit and so for their average.

# Small data with a weight and an offset column, where a short run leaves the totals off.
balance_data <- function(n = 150) {
  set.seed(3)
  d <- data.frame(a = rnorm(n), b = runif(n), exposure = runif(n, 0.2, 2),
                  w = c(0, rexp(n - 1)))
  d$y_gaussian <- 2 + d$a - d$b + rnorm(n)
  d$y_poisson <- rpois(n, d$exposure * exp(-1 + 0.6 * d$a))
  d$y_binomial <- factor(rbinom(n, 1, plogis(-1 + d$a)), levels = 0:1)
  d$y_multinomial <- cut(d$a + rnorm(n), c(-Inf, -0.5, 0.7, Inf), labels = c("x", "y", "z"))
  d$log_exposure <- log(d$exposure)
  d
}

# The response as fitted() reports its mean: the event indicator, or class indicators.
observed_values <- function(fit) {
  y <- fit$response
  switch(fit$family,
    binomial = as.numeric(y == fit$outcome$levels[2L]),
    multinomial = outer(as.integer(y), seq_along(fit$outcome$levels), "==") + 0,
    y
  )
}

# Largest relative gap between the weighted totals of the fitted and the observed values.
balance_gap <- function(fitted, observed, w) {
  predicted <- colSums(w * as.matrix(fitted))
  total <- colSums(w * as.matrix(observed))
  max(abs(predicted - total) / abs(total))
}

fit_balanced <- function(family, variant, ensemble, balance = TRUE, bag = FALSE,
                         linear_blend = TRUE) {
  d <- balance_data()
  arguments <- list(stats::as.formula(paste0("y_", family, " ~ a + b")), data = d,
                    family = family, hidden = 4L, epochs = 3L, learning_rate = 0.01,
                    balance = balance, bag = bag, linear_blend = linear_blend)
  if (variant == "weights") arguments$weights <- "w"
  if (variant == "offset") arguments$offset <- "log_exposure"
  arguments$ensemble <- ensemble
  set.seed(5)
  suppressWarnings(do.call(tessarok, arguments))
}

# Predicted means of `rows` in the form fitted() gives them.
predicted_means <- function(fit, rows) {
  switch(fit$family,
    binomial = predict(fit, rows, type = "prob")[[2L]],
    multinomial = as.matrix(predict(fit, rows, type = "prob")),
    predict(fit, rows)
  )
}

balance_families <- c("gaussian", "binomial", "multinomial", "poisson")

test_that("fitted values add up to the observed total in every family, per network and averaged", {
  d <- balance_data()
  for (family in balance_families) {
    for (variant in c("plain", "weights", "offset")) {
      for (ensemble in list(NULL, 1L)) {
        info <- paste(family, variant, if (is.null(ensemble)) "default fit" else "one network")
        fit <- fit_balanced(family, variant, ensemble)
        w <- if (variant == "weights") d$w else rep(1, nrow(d))
        observed <- observed_values(fit)
        expect_lt(balance_gap(fitted(fit), observed, w), 1e-8, label = info)
        for (member in fit$members) {
          expect_lt(balance_gap(member$fitted_values, observed, w), 1e-8, label = info)
        }
        # The shift lives in the stored networks: predictions of the same rows agree.
        expect_equal(predicted_means(fit, d), fitted(fit), tolerance = 1e-12,
                     ignore_attr = TRUE, info = info)
      }
    }
  }
})

test_that("several responses and fractional binomial responses are balanced column by column", {
  d <- balance_data()
  d$share <- plogis(d$a + rnorm(nrow(d)))
  set.seed(5)
  several <- suppressWarnings(tessarok(cbind(y_gaussian, b) ~ a, data = d, hidden = 4L,
                                       epochs = 3L, weights = "w", ensemble = 1L))
  expect_lt(balance_gap(fitted(several), cbind(d$y_gaussian, d$b), d$w), 1e-8)
  set.seed(5)
  fractions <- suppressWarnings(tessarok(share ~ a + b, data = d, family = "binomial",
                                         hidden = 4L, epochs = 3L))
  expect_lt(balance_gap(fitted(fractions), d$share, 1), 1e-8)
})

test_that("group terms count in the balance as they count in the predictions", {
  d <- balance_data()
  d$region <- factor(sample(c("north", "south", "west"), nrow(d), replace = TRUE))
  for (family in c("poisson", "binomial")) {
    set.seed(5)
    fit <- suppressWarnings(tessarok(stats::as.formula(paste0("y_", family, " ~ a + b")),
                                     data = d, family = family, groups = "region",
                                     offset = "log_exposure", hidden = 4L, epochs = 3L,
                                     group_penalty = 0, learning_rate = 0.05, ensemble = 1L))
    expect_gt(max(abs(fit$members[[1]]$network$group_weights[[1]])), 1e-3)
    expect_lt(balance_gap(fitted(fit), observed_values(fit), 1), 1e-8, label = family)
  }
})

test_that("balancing moves only the output bias, and new rows, saved or not, are predicted with it", {
  d <- balance_data()
  new_rows <- transform(d[1:20, ], a = a + 1)
  for (family in balance_families) {
    # The networks alone: a blend of the linear model has that model's intercept to balance
    # by, and it is balanced already when the blend is the linear model alone.
    balanced <- fit_balanced(family, "offset", NULL, linear_blend = FALSE)
    as_trained <- fit_balanced(family, "offset", NULL, balance = FALSE, linear_blend = FALSE)
    expect_true(balanced$settings$balance)
    expect_false(as_trained$settings$balance)
    # Without the shift the short run misses the total: the test above can fail.
    expect_gt(balance_gap(fitted(as_trained), observed_values(as_trained), 1), 1e-4)
    for (i in 1:3) {
      on <- balanced$members[[i]]$network
      off <- as_trained$members[[i]]$network
      last <- length(on$biases)
      expect_identical(on[names(on) != "biases"], off[names(off) != "biases"], info = family)
      expect_identical(on$biases[-last], off$biases[-last], info = family)
      expect_false(isTRUE(all.equal(on$biases[[last]], off$biases[[last]])), info = family)
    }
    path <- withr::local_tempfile(fileext = ".rds")
    saveRDS(balanced, path)
    expect_identical(predicted_means(readRDS(path), new_rows), predicted_means(balanced, new_rows),
                     info = family)
  }

  # One Poisson network: the shift multiplies every new row's mean by observed / predicted.
  balanced <- fit_balanced("poisson", "offset", 1L)
  as_trained <- fit_balanced("poisson", "offset", 1L, balance = FALSE)
  factor <- sum(d$y_poisson) / sum(fitted(as_trained))
  expect_equal(predict(balanced, new_rows) / predict(as_trained, new_rows),
               rep(factor, nrow(new_rows)), tolerance = 1e-12, ignore_attr = TRUE)
})

test_that("bagged networks are balanced on the case weights the user gave, not on their bootstraps", {
  d <- balance_data()
  for (family in c("poisson", "binomial")) {
    fit <- fit_balanced(family, "weights", NULL, bag = TRUE)
    expect_lt(balance_gap(fitted(fit), observed_values(fit), d$w), 1e-8, label = family)
    for (member in fit$members) {
      expect_lt(balance_gap(member$fitted_values, observed_values(fit), d$w), 1e-8, label = family)
    }
  }
})

test_that("a class the data never shows leaves the others balanced and its own output finite", {
  d <- balance_data()
  d$y_multinomial <- factor(d$y_multinomial, levels = c("x", "y", "z", "never"))
  set.seed(5)
  fit <- suppressWarnings(tessarok(y_multinomial ~ a + b, data = d, hidden = 4L, epochs = 3L,
                                   ensemble = 1L))
  p <- fitted(fit)
  expect_true(all(is.finite(p)))
  observed <- observed_values(fit)
  # The most frequent class is the reference, which takes up the unseen class's small share.
  reference <- which.max(colSums(observed))
  others <- setdiff(1:3, reference)
  expect_lt(balance_gap(p[, others], observed[, others], 1), 1e-8)
  expect_lt(sum(p[, 4L]) / nrow(d), 1e-3)
})

test_that("survival fits are left as trained; Cox martingale residuals already add up to zero", {
  pbc <- pbc_complete()
  fit_survival <- function(family, balance) {
    set.seed(2)
    suppressWarnings(tessarok(survival::Surv(time, dead) ~ age + bili + albumin, data = pbc,
                              family = family, hidden = 4L, epochs = 3L, balance = balance))
  }
  for (family in c("cox", "discrete_survival")) {
    networks <- lapply(c(TRUE, FALSE), function(balance) {
      lapply(fit_survival(family, balance)$members, `[[`, "network")
    })
    expect_identical(networks[[1]], networks[[2]], info = family)
  }
  # The Breslow baseline makes each network's cumulative hazards add up to the events.
  expect_equal(sum(residuals(fit_survival("cox", TRUE), type = "martingale")), 0,
               tolerance = 1e-8)
})

test_that("the parsnip engine passes balance on", {
  skip_if_not_installed("parsnip")
  d <- balance_data()
  network <- parsnip::mlp(epochs = 3L, hidden_units = 4L)
  engine_model <- parsnip::set_mode(parsnip::set_engine(network, "tessarok", family = "poisson",
                                                        balance = FALSE, ensemble = 1L),
                                    "regression")
  set.seed(5)
  engine_fit <- suppressWarnings(parsnip::fit(engine_model, y_poisson ~ a + b, data = d))
  expect_false(engine_fit$fit$settings$balance)
})
