# Every method on the fit a user gets by default (ten networks on small data) and on a single
# network, in every family: one object, so nothing may work for one kind and not the other.

every_fit_cases <- function() {
  pbc <- pbc_complete()
  list(
    gaussian = list(formula = mpg ~ wt + hp, data = mtcars),
    binomial = list(formula = am ~ wt + hp, data = transform(mtcars, am = factor(am))),
    multinomial = list(formula = Species ~ ., data = iris),
    poisson = list(formula = carb ~ wt + hp, data = mtcars, family = "poisson"),
    cox = list(formula = survival::Surv(time, dead) ~ age + bili + albumin, data = pbc),
    discrete_survival = list(formula = survival::Surv(time, dead) ~ age + bili + albumin,
                             data = pbc, family = "discrete_survival")
  )
}

# `ensemble` NULL leaves it out of the call: the default a user gets.
fit_case <- function(case, ensemble) {
  arguments <- list(case$formula, data = case$data, family = case$family, hidden = 4L,
                    epochs = 6L, validation = 0.25)
  arguments$ensemble <- ensemble
  set.seed(11)
  withCallingHandlers(do.call(tessarok, arguments),
                      tessarok_poor_fit = function(w) invokeRestart("muffleWarning"))
}

test_that("predict, fitted, residuals, print, summary, plot and autoplot work on any number of networks", {
  grDevices::png(withr::local_tempfile(fileext = ".png"))
  on.exit(grDevices::dev.off(), add = TRUE)
  cases <- every_fit_cases()
  for (family in names(cases)) {
    case <- cases[[family]]
    for (ensemble in list(NULL, 1L)) {
      fit <- fit_case(case, ensemble)
      k <- if (is.null(ensemble)) 10L else 1L
      info <- paste(family, "with", k, "networks")
      expect_identical(fit$family, family, info = info)
      expect_identical(fit$ensemble$size, k, info = info)
      expect_length(ensemble_members(fit), k)
      rows <- case$data[1:9, ]

      for (type in tessarok:::family_of(family)$prediction_types) {
        predicted <- predict(fit, rows, type = type)
        expect_identical(predict(fit, newdata = rows, type = type), predicted, info = info)
        expect_identical(NROW(predicted), 9L, info = paste(info, type))
      }
      expect_identical(NROW(fitted(fit)), nrow(case$data), info = info)
      types <- tessarok:::family_of(family)$residual_types
      for (type in types) {
        r <- residuals(fit, type = type)
        expect_identical(NROW(r), nrow(case$data), info = paste(info, type))
        expect_true(all(is.finite(r)), info = paste(info, type))
      }

      printed <- capture.output(print(fit))
      title <- if (k == 1L) paste(family, "network") else paste(family, "fit of 10 networks")
      expect_match(printed[1], title, fixed = TRUE, info = info)
      best <- vapply(fit$members, `[[`, numeric(1), "best_epoch")
      losses <- summary(fit)$losses
      expect_equal(losses$best_epoch[seq_len(k)], best, info = info)
      expect_identical(nrow(losses), if (k == 1L) 1L else k + 2L, info = info)  # with mean and sd
      expect_output(print(summary(fit)), tessarok:::family_of(family)$loss_label, fixed = TRUE)

      expect_invisible(plot(fit))
      if (requireNamespace("ggplot2", quietly = TRUE)) {
        built <- ggplot2::ggplot_build(ggplot2::autoplot(fit))
        # One curve per network and kind of loss; one best-epoch line per network.
        expect_identical(length(unique(built$data[[1]]$group)), 2L * k, info = info)
        expect_identical(nrow(built$data[[2]]), k, info = info)
      }

      path <- withr::local_tempfile(fileext = ".rds")
      saveRDS(fit, path)
      expect_identical(predict(readRDS(path), rows), predict(fit, rows), info = info)
    }
  }
})

test_that("plot draws every network and says in its legend which is which", {
  fit <- fit_case(every_fit_cases()$gaussian, NULL)
  drawn <- new.env()
  drawn$lines <- list()
  record <- function(col, lty) drawn$lines[[length(drawn$lines) + 1L]] <- list(col = col, lty = lty)
  suppressMessages(trace("lines", where = asNamespace("graphics"), print = FALSE,
                         tracer = bquote(.(record)(list(...)$col, list(...)$lty))))
  on.exit(suppressMessages(untrace("lines", where = asNamespace("graphics"))), add = TRUE)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  plot(fit)
  drawn <- drawn$lines
  colours <- vapply(drawn, `[[`, character(1), "col")
  expect_length(drawn, 20L)  # training and validation of ten networks
  expect_length(unique(colours), 10L)
  expect_setequal(vapply(drawn, `[[`, numeric(1), "lty"), c(1, 2))
})

test_that("fits saved by the previous version still predict, print and plot", {
  fit <- fit_case(every_fit_cases()$cox, NULL)
  rows <- pbc_complete()[1:5, ]
  # The previous layout: one network's fields at the top level; an ensemble also kept its
  # members (without fitted values) and the class "tessarok_ensemble".
  flatten <- function(fit, i) {
    old <- unclass(fit)
    old[names(fit$members[[i]])] <- fit$members[[i]]
    old$members <- NULL
    old$ensemble <- NULL
    old$fitted_values <- fit$members[[i]]$fitted_values
    old
  }
  single <- ensemble_members(fit)[[2]]
  old_single <- structure(flatten(single, 1L), class = class(fit))
  old_ensemble <- flatten(fit, 1L)
  old_ensemble$members <- lapply(fit$members, function(m) m[setdiff(names(m), "fitted_values")])
  old_ensemble$ensemble <- list(size = 3L, bag = FALSE, seeds = fit$ensemble$seeds)
  old_ensemble$fitted_values <- fitted(fit)
  old_ensemble <- structure(old_ensemble, class = c("tessarok_ensemble", class(fit)))

  for (type in c("lp", "survival")) {
    expect_identical(predict(old_single, rows, type = type), predict(single, rows, type = type))
    expect_identical(predict(old_ensemble, rows, type = type), predict(fit, rows, type = type))
  }
  expect_identical(residuals(old_single), residuals(single))
  expect_identical(fitted(old_ensemble), fitted(fit))
  expect_error(residuals(old_ensemble), "Refit it with this version")
  expect_identical(capture.output(print(old_ensemble)), capture.output(print(fit)))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_invisible(plot(old_ensemble))
})
