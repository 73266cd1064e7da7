# The networks of an ensemble return their parameters of one epoch, chosen on the mean of their
# validation losses; a network whose own best epoch was another runs again and stops there.

test_that("the stopping epoch is the least of the networks' mean validation loss, each network's last loss carried on", {
  run <- function(losses, validated = 3L) {
    list(run = list(validation_rows = seq_len(validated),
                    history = data.frame(valid_loss = losses)))
  }
  cases <- list(
    # Each network alone would stop at epoch 1 or 3; their mean is least at 2.
    "mean, not each" = list(runs = list(run(c(1, 2, 0.9, 5)), run(c(3, 1, 2.5))), epoch = 2L),
    # The network that stopped first counts its last loss, 1.5, at epoch 3: the mean is then
    # least at the epoch the other network reached, not within the epochs both ran.
    "carried on" = list(runs = list(run(c(2, 1, 0)), run(c(2, 1.5))), epoch = 3L),
    # What is carried on is the last loss, not the best: 3 at epochs 3 and 4 outweighs the
    # other network's 0.9 at epoch 3.
    "the last loss" = list(runs = list(run(c(2, 1, 0.9, 1)), run(c(2, 0.5, 3))), epoch = 2L),
    # A run that ended on a diverged epoch leaves every later epoch unchosen.
    "diverged last" = list(runs = list(run(c(2, 1, 0)), run(c(2, 1.5, NaN))), epoch = 2L),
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
  # Each network's first run is the single fit of its seed.
  first_runs <- lapply(fit$ensemble$seeds, function(seed) {
    set.seed(seed)
    single <- tessarok(y ~ a + b + c, data = d, hidden = 8L, epochs = 60L, patience = 8L,
                       ensemble = 1L, linear_blend = FALSE, balance = FALSE, progress = FALSE)
    single$members[[1L]]$history$valid_loss
  })
  ran <- lengths(first_runs)
  carried <- vapply(first_runs, function(v) c(v, rep(v[length(v)], max(ran) - length(v))),
                    numeric(max(ran)))
  epoch <- which.min(rowMeans(carried))
  own_best <- vapply(first_runs, which.min, integer(1))
  # The fixture is one where the networks' own best epochs differ from the pooled one, and
  # where a network that stopped before that epoch trains on to it.
  expect_true(any(own_best != epoch))
  expect_true(any(ran < epoch))
  y <- as.integer(d$y) - 1L
  for (i in seq_along(fit$members)) {
    member <- fit$members[[i]]
    expect_identical(member$best_epoch, epoch)
    # The record of the longer run is kept: its losses of every epoch it ran.
    expect_identical(member$epochs_run, max(ran[[i]], epoch))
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
