# One stopping epoch for the networks of an ensemble. Each network is trained with early
# stopping on its own validation rows, and returns the parameters of the epoch whose validation
# loss was least. On small data those rows are a handful (3 of 32 rows, 15 of 150), and the
# least of a few hundred noisy losses is mostly noise: such a network stops at whichever epoch
# its rows happened to favour, and its validation loss there is well below what it scores on
# new rows. The loss of the mean over the networks of their validation losses, epoch by epoch,
# is as many times steadier as there are networks: its least epoch is the epoch every network
# returns. A network whose own best epoch is another is trained again with its own seed, which
# repeats its first run draw for draw, and stopped after that epoch: it then holds the
# parameters its first run had there, or, where the first run had stopped before it, those of
# training on to it.
#
# Measured over many random splits of 54 small data sets (bench/README.md), together with the
# blend's least-loss share (choose_blend()): no set was left more than 2% behind its linear model
# (five were before), and the default came within 5% of the best contender on three sets more.
pooled_stopping_rows <- 200L

# The epoch every member returns, chosen on the mean validation loss of all of them over the
# epochs the longest of them ran, or NULL when there is nothing to choose (one network, no
# validation rows, no finite validation loss) or each network has enough validation rows of its own,
# `pooled_stopping_rows` or more. There a network's own curve is steady, its networks' best
# epochs differ because their runs do (on 6 000 to 12 000 rows they ranged from 4 to 71), and
# one epoch for all cost the larger sets of the benchmark up to 11%; a second run would also
# double the time of the fits that take longest.
pooled_stopping_epoch <- function(trained) {
  runs <- lapply(trained, `[[`, "run")
  validation_rows <- vapply(runs, function(r) length(r$validation_rows), integer(1))
  if (length(runs) < 2L || any(validation_rows == 0L) ||
      all(validation_rows >= pooled_stopping_rows)) {
    return(NULL)
  }
  epochs <- max(vapply(runs, function(r) nrow(r$history), integer(1)))
  if (epochs < 1L) return(NULL)
  losses <- vapply(runs, function(r) carried_forward(r$history$valid_loss, epochs),
                   numeric(epochs))
  pooled <- rowMeans(matrix(losses, epochs))
  if (!any(is.finite(pooled))) return(NULL)
  which.min(ifelse(is.finite(pooled), pooled, Inf))
}

# A network's validation losses over `epochs` epochs: those of the epochs it ran, then its last
# one for each epoch after it stopped. Counting only the epochs all networks ran would let the
# one that stopped first, whose handful of rows happened to turn early, end every network's
# choice there (on concrete's 1 030 rows: epoch 33 of a curve that others still descended past
# 100). A network stops once its loss has not improved for the patience, so its last loss is
# no lower than its best: carried forward it argues for no later epoch. A last loss that is not
# finite leaves the later epochs unchosen, as a network's rerun would diverge again.
carried_forward <- function(losses, epochs) {
  c(losses, rep(losses[length(losses)], epochs - length(losses)))
}

# The native routine's stopping arguments that end a run after `epochs` epochs on the schedule
# of the first run and return the parameters it has then: early stopping whose patience is that
# many epochs, with no loss counted as an improvement (a `min_delta` of Inf makes every
# comparison false), so that the run keeps no best epoch of its own.
stopping_after <- function(epochs) {
  list(early_stopping = TRUE, patience = as.integer(epochs), min_delta = Inf, min_epochs = 1L)
}

# The held run (see held_warnings()) a member keeps when its second run, `second`, stopped it at
# `epoch`: the network of the second run, with the record of whichever run saw more epochs (its
# losses, the epochs it ran; the second repeats the first draw for draw, so where both ran they
# agree) and `epoch` as its best. Its warnings are the second run's, about the network it holds,
# and the first run's about the data, which the second keeps quiet.
run_stopped_at <- function(first, second, epoch) {
  if (first$value$run$epochs_run > second$value$run$epochs_run) {
    second$value$run[c("history", "epochs_run")] <- first$value$run[c("history", "epochs_run")]
  }
  second$value$run$best_epoch <- epoch
  about_data <- Filter(function(w) inherits(w, data_warning_class), first$warnings)
  second$warnings <- c(about_data, second$warnings)
  second
}
