# Ensembles: members differ, each reproduces as a single fit under its seed, predictions average
# the members' on the response scale, and the fit behaves like any other fit.

# Short fits, expected to be poor: the warning saying so is muffled.
without_poor_fit_warning <- function(expr) {
  withCallingHandlers(expr, tessarok_poor_fit = function(w) invokeRestart("muffleWarning"))
}

ensemble_fit <- function(formula, data, ..., ensemble = 3L, validation = 0, seed = 1) {
  set.seed(seed)
  without_poor_fit_warning(
    tessarok(formula, data = data, hidden = 4L, epochs = 8L, ensemble = ensemble,
             validation = validation, ...)
  )
}

member_predictions <- function(fit, new_data, type, ...) {
  lapply(ensemble_members(fit), function(m) predict(m, new_data, type = type, ...))
}

average_of <- function(values) Reduce(`+`, values) / length(values)

test_that("members differ and each is the single fit of its seed, but for the blend's share", {
  single_fit <- function(seed, linear_blend) {
    set.seed(seed)
    without_poor_fit_warning(
      tessarok(mpg ~ wt + hp, data = mtcars, hidden = 4L, epochs = 8L, validation = 0.25,
               ensemble = 1L, linear_blend = linear_blend)
    )
  }
  alone <- ensemble_fit(mpg ~ wt + hp, mtcars, validation = 0.25, linear_blend = FALSE)
  expect_identical(class(alone), c("tessarok", "hardhat_model", "hardhat_scalar"))
  members <- ensemble_members(alone)
  expect_length(members, 3L)
  expect_false(identical(network_of(members[[1]])$network, network_of(members[[2]])$network))
  expect_false(identical(network_of(members[[2]])$validation_rows,
                         network_of(members[[3]])$validation_rows))
  for (i in 1:3) {
    single <- single_fit(alone$ensemble$seeds[i], linear_blend = FALSE)
    expect_identical(members[[i]]$members, single$members)
    expect_identical(fitted(members[[i]]), fitted(single))
  }
  # With the blend, the networks train as they would alone and then share one share, chosen on
  # the validation rows of all of them.
  blended <- ensemble_fit(mpg ~ wt + hp, mtcars, validation = 0.25)
  shares <- vapply(blended$members, function(m) m$linear$share, numeric(1))
  expect_length(unique(shares), 1L)
  for (i in 1:3) {
    single <- network_of(single_fit(blended$ensemble$seeds[i], linear_blend = TRUE))
    expect_identical(blended$members[[i]][c("history", "best_epoch", "validation_rows")],
                     single[c("history", "best_epoch", "validation_rows")])
  }
  # The session's stream goes on from the draw of the seeds alone.
  set.seed(1)
  sample.int(.Machine$integer.max, 3L)
  expected_next <- runif(1)
  fit <- ensemble_fit(mpg ~ wt + hp, mtcars, validation = 0.25)
  expect_identical(runif(1), expected_next)
})

test_that("by default ten networks on small data, fewer as rows or columns grow, one beyond 20 000 rows; batches of 128 beyond 16 000", {
  # The budget is 45 000 rows of 100 inputs, and three networks are the floor within 100 000.
  # The inputs are the design's: a numeric column of many values with its four bins counts
  # five, a 0/1 column one, a factor one per level present, and bins the user turns off none.
  # Batches are of 128 rows beyond 16 000 rows of 100 inputs, wider data counting as more.
  cases <- data.frame(
    rows = c(60L, 4500L, 4501L, 9000L, 15000L, 15001L, 20000L, 20001L,
             1000L, 1000L, 3000L, 7000L, 15000L, 16000L, 1000L, 1000L, 1000L),
    numeric = c(1L, 1L, 1L, 1L, 1L, 1L, 1L, 1L, 100L, 20L, 100L, 100L, 100L, 80L, 20L, 100L, 0L),
    binary = c(rep(0L, 16), 200L),
    levels = c(0L, 0L, 0L, 0L, 0L, 0L, 0L, 0L, 0L, 400L, 0L, 0L, 0L, 0L, 400L, 0L, 0L),
    empty_levels = c(rep(0L, 14), 400L, 0L, 0L),
    bins = c(rep(NA, 15), 0L, NA),
    networks = c(10L, 10L, 9L, 5L, 3L, 2L, 2L, 1L, 9L, 9L, 3L, 2L, 1L, 1L, 9L, 10L, 10L),
    batch = c(rep(32L, 6), 128L, 128L, 32L, 32L, 32L, 128L, 128L, 128L, 32L, 32L, 32L)
  )
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    set.seed(1)
    x <- as.data.frame(matrix(rnorm(case$rows * case$numeric), case$rows, case$numeric))
    if (case$binary > 0L) {
      x <- as.data.frame(matrix(rbinom(case$rows * case$binary, 1, 0.5), case$rows, case$binary))
    }
    if (case$levels > 0L) {
      x$f <- factor(rep_len(seq_len(case$levels), case$rows),
                    levels = seq_len(case$levels + case$empty_levels))
    }
    bins <- if (is.na(case$bins)) list() else list(numeric_bins = case$bins)
    fit <- without_poor_fit_warning(do.call(tessarok, c(
      list(x, x[, 1] + rnorm(case$rows), hidden = 2L, epochs = 1L, validation = 0), bins
    )))
    info <- paste(case$rows, "rows,", case$numeric, "numeric and", case$binary, "0/1 columns,",
                  case$levels, "levels and", case$empty_levels, "empty ones, bins", case$bins)
    expect_identical(fit$ensemble$size, case$networks, info = info)
    expect_length(fit$members, fit$ensemble$size)
    expect_identical(fit$settings$batch_size, case$batch, info = info)
  }
  # A batch size given is the batch size used.
  x <- data.frame(a = rnorm(16001))
  fit <- without_poor_fit_warning(tessarok(x, x$a, hidden = 2L, epochs = 1L, validation = 0,
                                           ensemble = 1L, batch_size = 32L))
  expect_identical(fit$settings$batch_size, 32L)
})

test_that("an ensemble reproduces under set.seed, and bagging draws a bootstrap per member", {
  expect_identical(ensemble_fit(mpg ~ wt, mtcars, bag = TRUE, validation = 0)$members,
                   ensemble_fit(mpg ~ wt, mtcars, bag = TRUE, validation = 0)$members)
  fit <- ensemble_fit(mpg ~ wt, mtcars, bag = TRUE, validation = 0, ensemble = 2L)
  set.seed(fit$ensemble$seeds[2])
  weights <- tabulate(sample.int(32L, 32L, replace = TRUE), 32L)
  single <- without_poor_fit_warning(
    tessarok(mpg ~ wt, data = mtcars, hidden = 4L, epochs = 8L, validation = 0, weights = weights,
             ensemble = 1L)
  )
  # The member is balanced on the user's rows, the single fit on its bootstrap: they differ in
  # the output bias alone.
  member <- network_of(fit, 2)$network
  alone <- network_of(single)$network
  last <- length(member$biases)
  expect_identical(member[names(member) != "biases"], alone[names(alone) != "biases"])
  expect_identical(member$biases[-last], alone$biases[-last])
  expect_equal(mean(fitted(ensemble_members(fit)[[2]])), mean(mtcars$mpg), tolerance = 1e-10)
  expect_true(any(weights == 0))  # the bootstrap left rows out
})

test_that("every prediction type averages the members' predictions", {
  data <- pbc_complete()
  data$stage <- factor(cut(data$bili, c(-Inf, 0, 1, Inf)))
  cases <- list(
    list(formula = mpg ~ wt + hp, data = mtcars, types = c("numeric", "link")),
    list(formula = am ~ wt + hp, data = transform(mtcars, am = factor(am)),
         types = c("prob", "link")),
    list(formula = Species ~ ., data = iris, types = c("prob", "link")),
    list(formula = carb ~ wt + hp, data = mtcars, family = "poisson", types = c("numeric", "link")),
    list(formula = survival::Surv(time, dead) ~ age + bili + albumin, data = data,
         types = c("lp", "link", "risk", "survival")),
    list(formula = survival::Surv(time, dead) ~ age + bili + albumin, data = data,
         family = "discrete_survival", types = c("survival", "link"))
  )
  for (case in cases) {
    fit <- ensemble_fit(case$formula, case$data, family = case$family)
    new_data <- case$data[1:7, ]
    for (type in case$types) {
      info <- paste(deparse(case$formula), type)
      expect_equal(predict(fit, new_data, type = type),
                   average_of(member_predictions(fit, new_data, type)), info = info)
    }
  }
  # Classes are those of the averaged probabilities.
  fit <- ensemble_fit(Species ~ ., iris)
  prob <- average_of(member_predictions(fit, iris, "prob"))
  expect_identical(as.character(predict(fit, iris)),
                   levels(iris$Species)[max.col(as.matrix(prob), ties.method = "first")])
  # Survival curves at given times are the average of the members' curves at those times.
  fit <- ensemble_fit(survival::Surv(time, dead) ~ age + bili, data)
  times <- c(400, 1000, 2500)
  expect_equal(predict(fit, data[1:5, ], type = "survival", times = times),
               average_of(member_predictions(fit, data[1:5, ], "survival", times = times)))
})

test_that("print and summary list every network, its best epoch and losses, and their spread", {
  fit <- ensemble_fit(mpg ~ wt + hp, mtcars, validation = 0.25, bag = TRUE)
  printed <- paste(capture.output(print(fit)), collapse = "\n")
  expect_match(printed, "gaussian fit of 3 networks (each on a bootstrap of the rows), averaged",
               fixed = TRUE)
  table <- summary(fit)$losses
  expect_identical(table$network, c("1", "2", "3", "mean", "sd"))
  for (i in 1:3) {
    member <- network_of(fit, i)
    best <- member$history[member$best_epoch, ]
    expect_equal(table$best_epoch[i], member$best_epoch)
    expect_equal(table$epochs_run[i], member$epochs_run)
    expect_equal(table$training[i], best$train_loss)
    expect_equal(table$validation[i], best$valid_loss)
  }
  expect_equal(table$validation[4:5], c(mean(table$validation[1:3]), sd(table$validation[1:3])))
  for (i in 1:3) {
    expect_match(printed, sprintf("\n +%d +%d +%d +[-0-9.]+ +[-0-9.]+\n", i,
                                  table$epochs_run[i], table$best_epoch[i]))
  }
  expect_match(printed, "\n +sd +[0-9.]+ +[0-9.]+(\n|$)")
  expect_output(print(summary(fit)), "fit of 3 networks")
})

test_that("warnings about new rows come once, not once per member", {
  cars <- transform(mtcars, cyl = factor(cyl))
  fit <- ensemble_fit(mpg ~ wt + cyl, cars)
  new_rows <- transform(cars[1:2, ], cyl = factor(c("5", "6")))
  single <- warnings_of(predict(ensemble_members(fit)[[1]], new_rows))
  expect_gte(length(single), 1L)
  expect_identical(warnings_of(predict(fit, new_rows)), single)
})

test_that("a default fit of a few dozen rows stops on its networks' validation rows together, without a warning", {
  # 32 rows hold out 3 per network: one network alone is warned about them, while the default
  # ten stop on the mean loss of all 30.
  cases <- list(
    "default ensemble" = list(call = quote(tessarok(mpg ~ wt, data = mtcars, epochs = 5L)),
                              warned = 0L),
    "default ensemble, bagged" = list(call = quote(tessarok(mpg ~ wt, data = mtcars, epochs = 5L,
                                                            bag = TRUE)), warned = 0L),
    "one network" = list(call = quote(tessarok(mpg ~ wt, data = mtcars, epochs = 5L,
                                               ensemble = 1L)), warned = 1L)
  )
  for (name in names(cases)) {
    set.seed(1)
    warned <- warnings_of(fit <- eval(cases[[name]]$call))
    expect_length(grep("too few to judge early stopping", warned), cases[[name]]$warned)
    expect_identical(length(fit$members[[1L]]$validation_rows), 3L, label = name)
  }
})

test_that("warnings about the data come once per fit, about training once per network", {
  # 20 rows leave 2 validation rows by default, which two networks pool into 4, too few to stop
  # on; a grid beyond the last time has no event.
  lung <- na.omit(survival::lung[c("time", "status", "age")])
  few <- mtcars[1:20, ]
  cases <- list(
    "few validation rows" = list(call = quote(tessarok(mpg ~ wt, data = few, epochs = 5L,
                                                       ensemble = 2L)),
                                 pattern = "too few to judge early stopping"),
    "time grid beyond the data" = list(
      call = quote(tessarok(survival::Surv(time, status) ~ age, data = lung, epochs = 5L,
                            family = "discrete_survival", time_grid = c(2000, 3000))),
      pattern = "after the last observed time"),
    "bagged members" = list(call = quote(tessarok(mpg ~ wt, data = few, epochs = 5L,
                                                  ensemble = 2L, bag = TRUE)),
                            pattern = "too few to judge early stopping")
  )
  for (name in names(cases)) {
    set.seed(1)
    warned <- warnings_of(eval(cases[[name]]$call))
    expect_length(grep(cases[[name]]$pattern, warned), 1L)
  }
  # A network that trains badly is reported by each network that does. Over 12 epochs the
  # networks diverge at different epochs and all stop at the first, the one every network ran
  # finitely: those run again are reported by the run that gave the network they hold, once.
  for (epochs in c(1L, 12L)) {
    set.seed(2)
    poor <- warnings_of(fit <- tessarok(mpg ~ wt, data = mtcars, epochs = epochs,
                                        learning_rate = 5, validation = 0.3))
    expect_identical(vapply(fit$members, `[[`, 0L, "best_epoch"), rep(1L, 10L))
    expect_length(grep("worse than the model without predictors|became|not finite", poor), 10L)
  }
})

test_that("bad ensemble settings are refused, naming the argument", {
  single <- quick_fit(mpg ~ wt, data = mtcars)
  local_native_guard()
  expect_rejected(tessarok(mpg ~ wt, data = mtcars, ensemble = 0), "ensemble")
  expect_rejected(tessarok(mpg ~ wt, data = mtcars, ensemble = 2.5), "ensemble")
  expect_rejected(tessarok(mpg ~ wt, data = mtcars, bag = NA), "bag")
  expect_rejected(tessarok(mpg ~ wt, data = mtcars, bag = TRUE, weights = 1:3), "weights")
  expect_identical(ensemble_members(single), list(single))
  expect_rejected(ensemble_members(list()), "object")
})

test_that("members fitted by future workers equal those fitted in sequence", {
  skip_if_not_installed("future.apply")
  # With validation rows, so that the blend's share is chosen on the rows of both workers, and
  # classes that overlap, which a linear model is fitted to (not so all four measurements).
  sequential <- ensemble_fit(Species ~ Sepal.Length, iris, ensemble = 2L, validation = 0.3)
  expect_false(is.null(sequential$members[[1L]]$linear))
  old_plan <- future::plan(future::multisession, workers = 2L)
  on.exit(future::plan(old_plan), add = TRUE)
  parallel <- ensemble_fit(Species ~ Sepal.Length, iris, ensemble = 2L, validation = 0.3)
  expect_identical(parallel$members, sequential$members)
  expect_identical(predict(parallel, iris, type = "prob"), predict(sequential, iris, type = "prob"))
})

test_that("parsnip passes the ensemble engine arguments and predicts with the average", {
  skip_if_not_installed("parsnip")
  model <- parsnip::set_engine(parsnip::mlp(hidden_units = 4, epochs = 8), "tessarok",
                               ensemble = 2, bag = TRUE)
  set.seed(1)
  fitted <- without_poor_fit_warning(
    parsnip::fit(parsnip::set_mode(model, "classification"), Species ~ ., data = iris))
  expect_identical(fitted$fit$ensemble$size, 2L)
  prob <- average_of(member_predictions(fitted$fit, iris, "prob"))
  expect_equal(as.data.frame(predict(fitted, iris, type = "prob")),
               setNames(prob, paste0(".pred_", levels(iris$Species))))
})

test_that("an ensemble's fitted values and residuals are those of its average", {
  fit <- ensemble_fit(mpg ~ wt + hp, mtcars)
  expect_equal(fitted(fit), average_of(member_predictions(fit, mtcars, "numeric")))
  expect_equal(residuals(fit, type = "response"), mtcars$mpg - fitted(fit))
  lung <- na.omit(survival::lung[c("time", "status", "age", "ph.ecog")])
  cox <- ensemble_fit(survival::Surv(time, status) ~ age + ph.ecog, lung, ensemble = 2L)
  expect_equal(fitted(cox), average_of(member_predictions(cox, lung, "lp")))
  # Martingale residuals: events minus the networks' average cumulative hazard at each row's own
  # time, read here off each network's survival curve as -log S(t).
  own_time_hazard <- lapply(ensemble_members(cox), function(m) {
    -log(diag(predict(m, lung, type = "survival", times = lung$time)))
  })
  martingale <- residuals(cox)
  expect_equal(martingale, lung$status - 1 - average_of(own_time_hazard))
  deviance <- residuals(cox, type = "deviance")
  expect_identical(sign(deviance), sign(martingale))
})

test_that("bagging multiplies case weights given by column name like weights given as values", {
  d <- transform(mtcars, w = rep(1:2, 16))
  by_name <- ensemble_fit(mpg ~ ., d, weights = "w", bag = TRUE, ensemble = 2L)
  by_value <- ensemble_fit(mpg ~ . - w, d, weights = d$w, bag = TRUE, ensemble = 2L)
  expect_identical(predict(by_name, d), predict(by_value, d))
})

test_that("bagged members keep every validation row, so no seed fails on small data", {
  # A bootstrap of all 20 rows used to leave both validation rows out for 4 seeds in 20: the
  # fit then stopped, saying the validation rows had zero weights that the user never gave.
  small <- mtcars[1:20, c("mpg", "wt", "hp")]
  for (seed in 1:20) {
    fit <- tryCatch(ensemble_fit(mpg ~ wt + hp, small, bag = TRUE, validation = 0.1, seed = seed),
                    error = conditionMessage)
    expect_identical(class(fit)[1], "tessarok", info = paste("seed", seed, fit[1]))
    if (is.character(fit)) next
    expect_identical(lengths(lapply(fit$members, `[[`, "validation_rows")), rep(2L, 3L))
  }
})

test_that("a bagged member draws its validation rows, then a bootstrap of the other rows", {
  # Unbalanced: a balanced member's output bias would follow the user's rows, not its bootstrap.
  fit <- ensemble_fit(mpg ~ wt, mtcars, bag = TRUE, validation = 0.25, ensemble = 2L,
                      balance = FALSE)
  set.seed(fit$ensemble$seeds[2])
  rows <- sort(sample.int(32L, 8L))
  training <- setdiff(1:32, rows)
  weights <- tabulate(training[sample.int(24L, 24L, replace = TRUE)], 32L)
  weights[rows] <- 1
  single <- without_poor_fit_warning(
    tessarok(mpg ~ wt, data = mtcars, hidden = 4L, epochs = 8L, validation = rows,
             weights = weights, ensemble = 1L, balance = FALSE)
  )
  expect_identical(network_of(fit, 2)$validation_rows, rows)
  expect_identical(network_of(fit, 2)$network, network_of(single)$network)
})

test_that("a bootstrap draws only training rows that carry weight, as many as there are", {
  weights <- rep(c(2, 0, 1, 0.5), 5)
  held_out <- c(3L, 6L, 9L)
  training <- setdiff(1:20, held_out)
  carrying <- training[weights[training] > 0]
  for (seed in 1:30) {
    set.seed(seed)
    bootstrap <- tessarok:::bootstrap_weights(20L, weights, held_out = held_out)
    expect_identical(bootstrap[held_out], weights[held_out])
    expect_true(all(bootstrap[weights == 0] == 0))
    counts <- bootstrap[carrying] / weights[carrying]
    expect_equal(sum(counts), length(carrying))
    expect_true(all(counts == round(counts)))
  }
})
