# The networks of an ensemble return their parameters of one epoch, chosen on the mean of their
# validation losses; a network whose own best epoch was another runs again and stops there.

test_that("the stopping epoch is the least of the networks' mean validation loss over the epochs all ran", {
  run <- function(losses, validated = 3L) {
    list(run = list(validation_rows = seq_len(validated),
                    history = data.frame(valid_loss = losses)))
  }
  cases <- list(
    # Each network alone would stop at epoch 1 or 3; their mean is least at 2.
    "mean, not each" = list(runs = list(run(c(1, 2, 0.9, 5)), run(c(3, 1, 2.5))), epoch = 2L),
    # The later epochs of the longer run are not counted: the shorter saw none of them.
    "common epochs" = list(runs = list(run(c(2, 1, 0)), run(c(2, 1.5))), epoch = 2L),
    # A diverged epoch of one network counts as no choice for that epoch.
    "not finite" = list(runs = list(run(c(1, NaN, 0.5)), run(c(1, 0.2, 0.9))), epoch = 3L),
    "one network" = list(runs = list(run(c(2, 1))), epoch = NULL),
    "no validation rows" = list(runs = list(run(c(2, 1)), run(c(2, 1), 0L)), epoch = NULL),
    # Networks with 200 validation rows each stop on their own curves.
    "rows enough" = list(runs = list(run(c(1, 2, 0.9, 5), 200L), run(c(3, 1, 2.5), 200L)),
                         epoch = NULL),
    "no finite loss" = list(runs = list(run(c(NaN, NaN)), run(c(1, NaN))), epoch = NULL)
  )
  for (name in names(cases)) {
    expect_identical(tessarok:::pooled_stopping_epoch(cases[[name]]$runs), cases[[name]]$epoch,
                     label = name)
  }
})

test_that("every network of a default ensemble returns its parameters at the one stopping epoch", {
  set.seed(31)
  n <- 240
  d <- data.frame(a = rnorm(n), b = rnorm(n), c = rnorm(n))
  d$y <- factor(rbinom(n, 1, plogis(d$a - d$b + sin(2 * d$c))))
  # Neither blended nor balanced, so that a network's own link gives its training loss.
  set.seed(32)
  fit <- tessarok(y ~ a + b + c, data = d, hidden = 8L, epochs = 60L, patience = 8L,
                  linear_blend = FALSE, balance = FALSE, progress = FALSE)
  expect_length(fit$members, 10L)
  histories <- lapply(fit$members, `[[`, "history")
  common <- min(vapply(histories, nrow, integer(1)))
  mean_loss <- rowMeans(vapply(histories, function(h) h$valid_loss[seq_len(common)],
                               numeric(common)))
  epoch <- which.min(mean_loss)
  own_best <- vapply(histories, function(h) which.min(h$valid_loss), integer(1))
  # The fixture is one where the networks' own best epochs differ from the pooled one.
  expect_true(any(own_best != epoch))
  y <- as.integer(d$y) - 1L
  for (i in seq_along(fit$members)) {
    member <- fit$members[[i]]
    expect_identical(member$best_epoch, epoch)
    # The first run's record is kept: its losses of every epoch it ran.
    expect_identical(nrow(member$history), member$epochs_run)
    # The network returned scores on its validation rows what its run scored at that epoch:
    # it holds that epoch's parameters, whether or not it ran again to get them.
    rows <- member$validation_rows
    p <- predict(ensemble_members(fit)[[i]], d[rows, ], type = "prob")[, 2L]
    p <- pmin(pmax(p, tessarok:::probability_floor), tessarok:::probability_ceiling)
    loss <- -mean(y[rows] * log(p) + (1 - y[rows]) * log(1 - p))
    expect_equal(loss, member$history$valid_loss[epoch], tolerance = 1e-6, label = i)
  }
  # The printed table says so.
  printed <- capture.output(print(fit))
  expect_match(printed, paste0("^ +1 +", fit$members[[1L]]$epochs_run, " +", epoch, " "),
               all = FALSE)
})
