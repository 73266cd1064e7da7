# print(), summary() and plot() of a fit, the warnings of fits that went wrong quietly, and
# the generics of lm, glm and coxph fits: nobs() and the refusals of the others.

test_that("print and summary report the architecture, epochs and losses of the fit", {
  set.seed(1)
  fit <- tessarok(mpg ~ wt + hp, data = mtcars, hidden = 4L, epochs = 200L, patience = 5L,
                  learning_rate = 0.05, validation = c(1, 5, 9, 13, 17, 21, 25, 29),
                  ensemble = 1L)
  expect_lt(network_of(fit)$epochs_run, 200L)  # stopped early
  best <- network_of(fit)$history[network_of(fit)$best_epoch, ]
  expect_equal(best$valid_loss, min(network_of(fit)$history$valid_loss))

  printed <- paste(capture.output(print(fit)), collapse = "\n")
  expect_match(printed, "gaussian network: 2 -> 4 -> 1", fixed = TRUE)
  expect_match(printed, paste0("24 training rows, 8 validation rows; ", network_of(fit)$epochs_run,
                               " of 200 epochs run (stopped early); best epoch ",
                               network_of(fit)$best_epoch), fixed = TRUE)
  # Both losses are those of the best epoch, whose parameters the fit holds.
  expect_match(printed, paste0("Loss at epoch ", network_of(fit)$best_epoch, ", the best"), fixed = TRUE)
  expect_match(printed, paste0("training ", format(best$train_loss, digits = 4), ", validation ",
                               format(best$valid_loss, digits = 4)), fixed = TRUE)

  s <- summary(fit)
  expect_s3_class(s, "summary.tessarok")
  expect_equal(s$losses$validation, best$valid_loss)
  expect_equal(s$losses$training, best$train_loss)
  expect_equal(s$losses$epochs_run, network_of(fit)$epochs_run)
  expect_identical(s$n_parameters, 2L * 4L + 4L + 4L * 1L + 1L)
  expect_output(print(s), "Loss at the best epoch: mean squared error of the standardised response")
})

test_that("summary lists the options in use and counts only trainable parameters", {
  cars <- transform(mtcars, cyl = factor(cyl))
  fit <- quick_fit(mpg ~ wt + hp, data = cars, hidden = c(4L, 3L), batch_norm = TRUE,
                   dropout = c(0.1, 0.2), groups = "cyl", ema_decay = 0.9)
  s <- summary(fit)
  expect_identical(s$options, paste("batch normalisation, dropout 0.1/0.2,",
                                    "parameter averaging 0.9, group terms for cyl"))
  dense <- (2 * 4 + 4) + (4 * 3 + 3) + (3 * 1 + 1)
  normalisation <- 2 * (4 + 3)
  expect_identical(s$n_parameters, as.integer(dense + normalisation + 3))  # 3 cyl terms
})

test_that("plot draws the loss curves with and without validation", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  validated <- quick_fit(mpg ~ wt, data = mtcars, validation = 0.25)
  plain <- quick_fit(mpg ~ wt, data = mtcars)
  expect_invisible(plot(validated))
  expect_invisible(plot(plain, log = "y"))
})

test_that("plot draws the finite losses of a diverged fit and says which are left out", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  fit <- quick_fit(mpg ~ wt, data = mtcars, validation = 0.25)
  diverged <- fit
  diverged$members[[1]]$history$train_loss[3:5] <- c(Inf, NaN, NaN)
  diverged$members[[1]]$history$valid_loss[] <- NaN
  expect_message(expect_message(plot(diverged), "training loss is not finite at 3 of 5 epochs, first at epoch 3"),
                 "validation loss is not finite at 5 of 5 epochs")
  diverged$members[[1]]$history$train_loss[] <- NaN
  expect_error(plot(diverged), "no finite loss to plot")
})

test_that("a diverging run warns once, naming the epoch and the learning rate", {
  warnings <- character(0)
  fit <- withCallingHandlers(
    quick_fit(mpg ~ wt + hp, data = mtcars, hidden = c(16L, 16L), epochs = 20L,
              learning_rate = 1e200),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    }
  )
  expect_length(warnings, 1L)
  first_bad <- which(!is.finite(network_of(fit)$history$train_loss))[1]
  expect_match(warnings, paste0("at epoch ", first_bad, "\\."))
  expect_match(warnings, "smaller `learning_rate`", fixed = TRUE)
  expect_match(warnings, "predictions will be NaN", fixed = TRUE)
})

test_that("a fit that ends worse than the model without predictors warns, naming the rate", {
  # Finite losses, so nothing else warns: predictions of a gaussian fit ran to -1e6 for a
  # response near 20, and the logistic fit saturates the wrong way on many rows.
  cases <- list(
    gaussian = list(mpg ~ wt + hp, mtcars),
    binomial = list(type ~ ., MASS::Pima.tr)
  )
  for (name in names(cases)) {
    set.seed(1)
    warnings <- warnings_of(fit <- tessarok(cases[[name]][[1]], data = cases[[name]][[2]],
                                            learning_rate = 1e6, epochs = 20L, validation = 0,
                                            ensemble = 1L))
    expect_true(all(is.finite(network_of(fit)$history$train_loss)), info = name)
    expect_length(warnings, 1L)
    expect_match(warnings, "predicts its training rows worse than the model without predictors",
                 info = name)
    expect_match(warnings, "smaller `learning_rate` (it was 1e+06)", fixed = TRUE, info = name)
  }
})

test_that("a default validation share that leaves one network few rows warns, saying how many", {
  # An ensemble's networks stop on their rows together (test-api-ensemble.R).
  for (n in c(12, 49, 50)) {
    set.seed(1)
    warnings <- warnings_of(tessarok(mpg ~ wt, data = mtcars[rep(1:32, 2)[seq_len(n)], ],
                                     hidden = 4L, epochs = 100L, ensemble = 1L))
    held_out <- floor(n / 10)
    if (held_out < 5) {
      expect_match(warnings, paste("holds out", held_out, "of the", n, "rows"), all = FALSE,
                   info = n)
    } else {
      expect_length(warnings, 0L)
    }
  }
  # A share the user chose is taken as meant.
  expect_no_warning(quick_fit(mpg ~ wt, data = mtcars[1:12, ], validation = 0.1))
})

test_that("update() refits with changed arguments as a new call under the same seed would", {
  quietly <- function(expr) {
    withCallingHandlers(expr, tessarok_poor_fit = function(w) invokeRestart("muffleWarning"))
  }
  cars <- transform(mtcars, cyl = factor(cyl))
  x <- cars[c("wt", "hp", "cyl")]
  cases <- list(
    formula = list(fit = quietly(tessarok(mpg ~ wt + hp + cyl, data = cars, hidden = 4L,
                                          epochs = 5L, validation = 0)),
                   refit = quote(tessarok(mpg ~ wt + hp + cyl, data = cars, hidden = 4L,
                                          epochs = 8L, validation = 0))),
    x_y = list(fit = quietly(tessarok(x, cars$mpg, hidden = 4L, epochs = 5L, validation = 0.25)),
               refit = quote(tessarok(x, cars$mpg, hidden = 4L, epochs = 8L, validation = 0.25)))
  )
  for (name in names(cases)) {
    fit <- cases[[name]]$fit
    expect_identical(fit$call[[1]], quote(tessarok::tessarok), info = name)
    set.seed(5)
    updated <- quietly(update(fit, epochs = 8L))
    set.seed(5)
    refit <- quietly(eval(cases[[name]]$refit))
    expect_identical(updated$settings$epochs, 8L, info = name)
    expect_identical(network_of(updated)$network, network_of(refit)$network, info = name)
    expect_identical(network_of(updated)$validation_rows, network_of(refit)$validation_rows,
                     info = name)
  }
  # The formula and the data can be changed too, as for lm().
  without_hp <- quietly(update(cases$formula$fit, . ~ . - hp))
  expect_identical(without_hp$n_inputs, 4L)  # wt and three cyl indicators
  weight_only <- quietly(update(cases$x_y$fit, x = x["wt"]))
  expect_identical(weight_only$n_inputs, 1L)
})

test_that("autoplot draws the curves, best epoch and labels that plot draws", {
  skip_if_not_installed("ggplot2")
  fit <- quick_fit(mpg ~ wt + hp, data = mtcars, validation = 0.25, epochs = 12L)
  fit$members[[1]]$history$valid_loss[2] <- Inf
  expect_message(p <- ggplot2::autoplot(fit), "validation loss is not finite at 1 of 12 epochs")
  expect_s3_class(p, "ggplot")
  built <- ggplot2::ggplot_build(p)
  lines <- built$data[[1]]
  expect_identical(sort(unique(lines$colour)), c("black", "firebrick"))
  expect_equal(lines$y[lines$colour == "black"], network_of(fit)$history$train_loss)
  validation <- lines$y[lines$colour == "firebrick"]
  expect_equal(validation[-2], network_of(fit)$history$valid_loss[-2])
  expect_true(is.na(validation[2]))
  expect_equal(built$data[[2]]$xintercept, network_of(fit)$best_epoch)
  expect_identical(built$data[[2]]$linetype, "dashed")
  expect_identical(p$labels$y, "mean squared error of the standardised response")
  expect_identical(p$labels$title, "tessarok gaussian network")
  expect_identical(p$labels$x, "epoch")

  plain <- ggplot2::ggplot_build(ggplot2::autoplot(quick_fit(mpg ~ wt, data = mtcars)))
  expect_identical(unique(plain$data[[1]]$colour), "black")
})

test_that("nobs() counts the rows a default fit was fitted to, leaving out rows of weight 0", {
  set.seed(3)
  d <- data.frame(x = rnorm(120), z = rnorm(120))
  d$y <- d$x + rnorm(120)
  d$time <- rexp(120, exp(d$x))
  d$event <- rbinom(120, 1, 0.7)
  weights <- rep(c(0, 1, 2), 40)
  fits <- list(
    gaussian = list(fit = tessarok(y ~ x + z, data = d), rows = 120),
    weighted = list(fit = tessarok(y ~ x + z, data = d, weights = weights), rows = 80),
    x_y = list(fit = tessarok(d[c("x", "z")], d$y), rows = 120),
    cox = list(fit = tessarok(survival::Surv(time, event) ~ x + z, data = d), rows = 120)
  )
  for (name in names(fits)) {
    expect_identical(fits[[name]]$fit$ensemble$size, 10L, info = name)
    expect_equal(nobs(fits[[name]]$fit), fits[[name]]$rows, info = name)
  }
})

test_that("generics without meaning for networks are refused by name, saying what to use", {
  set.seed(4)
  d <- data.frame(x = rnorm(100), z = rnorm(100))
  d$time <- rexp(100, exp(d$x))
  d$event <- rbinom(100, 1, 0.7)
  fit <- tessarok(survival::Surv(time, event) ~ x + z, data = d)
  refusals <- list(
    coef = list(quote(coef(fit)), "`coef\\(\\)` does not apply.*permutation importance"),
    vcov = list(quote(vcov(fit)), "`vcov\\(\\)` does not apply.*ensemble_members"),
    confint = list(quote(confint(fit)), "`confint\\(\\)` does not apply.*ensemble_members"),
    logLik = list(quote(logLik(fit)), "`logLik\\(\\)` does not apply.*held-out rows"),
    AIC = list(quote(AIC(fit)), "`AIC\\(\\)` does not apply.*AIC, BIC"),
    BIC = list(quote(BIC(fit)), "`BIC\\(\\)` does not apply.*held-out rows"),
    anova = list(quote(anova(fit, fit)), "`anova\\(\\)` does not apply.*held-out rows"),
    terms = list(quote(terms(fit)), "`terms\\(\\)` does not apply.*fitted\\(fit\\)"),
    model.frame = list(quote(model.frame(fit)), "`model.frame\\(\\)` does not apply.*blueprint"),
    survfit = list(quote(survival::survfit(fit)), "`survfit\\(\\)` does not apply.*type = \"survival\""),
    concordance = list(quote(survival::concordance(fit)),
                       "`concordance\\(\\)` does not apply.*reverse = TRUE")
  )
  for (name in names(refusals)) {
    error <- tryCatch(eval(refusals[[name]][[1]]), error = identity)
    expect_s3_class(error, "rlang_error")
    expect_match(flat_message(error), refusals[[name]][[2]], info = name)
  }
  # The concordance the message suggests ranks the risks the right way round: these times
  # fall with x, so a fit that learnt anything scores well above 0.5 (and below it reversed).
  lp <- predict(fit, d, type = "lp")
  suggested <- survival::concordance(survival::Surv(time, event) ~ lp, data = d, reverse = TRUE)
  expect_gt(suggested$concordance, 0.6)
})

test_that("predict() types that other model functions name otherwise point to the name here", {
  set.seed(5)
  d <- data.frame(x = rnorm(100), z = rnorm(100))
  d$y <- d$x + rnorm(100)
  d$count <- rpois(100, exp(d$x / 2))
  d$class <- factor(ifelse(d$x + rnorm(100) > 0, "yes", "no"))
  d$three <- cut(d$x + rnorm(100), 3, labels = c("a", "b", "c"))
  d$time <- rexp(100, exp(d$x))
  d$event <- rbinom(100, 1, 0.7)
  cases <- list(
    gaussian = list(y ~ x + z, "response", "numeric"),
    poisson = list(count ~ x + z, "response", "numeric"),
    binomial = list(class ~ x + z, "response", "prob"),
    multinomial = list(three ~ x + z, "probs", "prob"),
    nnet_raw = list(three ~ x + z, "raw", "prob"),
    cox = list(survival::Surv(time, event) ~ x + z, "response", NA)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    family <- if (name == "poisson") "poisson"
    fit <- quick_fit(case[[1]], data = d, family = family)
    error <- tryCatch(predict(fit, d[1:3, ], type = case[[2]]), error = identity)
    message <- flat_message(error)
    expect_match(message, paste0("It is \"", case[[2]], "\""), info = name)
    if (is.na(case[[3]])) {
      expect_no_match(message, "Here those predictions", info = name)
    } else {
      expect_match(message, paste0("Here those predictions are `type = \"", case[[3]], "\"`"),
                   fixed = TRUE, info = name)
      expect_no_error(predict(fit, d[1:3, ], type = case[[3]]))
    }
  }
})
