# The losses that print() and plot() show. For Cox fits (families trained on the partial
# likelihood) the recorded training and validation
# losses are not on one scale: a training loss forms its risk sets within each mini-batch, the
# validation loss within all validation rows, and a larger risk set makes the loss larger
# whatever the network (by about the log of the ratio of the sizes). Shown raw, validation lies
# far above training and the plot reads as heavy overfitting. So each Cox curve is shown as its
# loss minus the loss the model without predictors has on the same kind of risk sets: both
# then start near 0 and measure what the network gained, and the curves say which risk sets
# they use. Other families' losses are per row and comparable as recorded.

# The model without predictors on the fit's two kinds of risk sets: the validation rows as one
# set, and the training rows in batches of the fit's batch size. Batch make-up is random in
# training; the reference averages over a few fixed pseudo-random orders, so that it needs no
# draw from the session's generator.
cox_loss_reference <- function(response, offsets, weights, validation_rows, batch_size) {
  n <- nrow(response)
  time <- response[, "time"]
  status <- response[, "status"]
  eta <- if (is.null(offsets)) numeric(n) else offsets[, 1L]
  w <- weights %||% rep(1, n)
  train <- setdiff(seq_len(n), validation_rows)
  orders <- c(2654435761, 2246822519, 3266489917, 668265263, 374761393)
  training <- mean(vapply(orders, function(multiplier) {
    shuffled <- train[order((seq_along(train) * multiplier) %% 4294967296)]
    batch <- (seq_along(shuffled) - 1L) %/% batch_size
    mean(null_partial_loss(time[shuffled], status[shuffled], eta[shuffled], w[shuffled], batch))
  }, numeric(1)))
  v <- validation_rows
  validation <- if (length(v)) null_partial_loss(time[v], status[v], eta[v], w[v]) else NA_real_
  c(training = training, validation = validation)
}

# The weighted negative log partial likelihood per event of fixed scores `eta` in each set of
# rows `set` (one value per set, in the sets' order; 0 for a set without events), with risk sets
# of the rows of its set at or after each time (as the training objective forms them). All sets
# at once: the training reference has hundreds of batches.
null_partial_loss <- function(time, status, eta, w, set = integer(length(time))) {
  ord <- order(set, time, decreasing = c(FALSE, TRUE), method = "radix")
  # The sets, now contiguous, numbered in order as a factor: factor() would sort their numbers
  # as text, which took most of the time.
  set <- set[ord]
  codes <- cumsum(c(TRUE, set[-1L] != set[-length(set)]))
  set <- structure(codes, levels = as.character(seq_len(codes[length(codes)])), class = "factor")
  v <- (w * exp(eta))[ord]
  event_weight <- (status * w)[ord]
  at_risk <- unlist(lapply(split(v, set), cumsum), use.names = FALSE)
  event_terms <- ifelse(event_weight > 0, (eta[ord] - log(at_risk)) * event_weight, 0)
  total <- rowsum(event_weight, set, reorder = FALSE)[, 1L]
  unname(ifelse(total > 0, -rowsum(event_terms, set, reorder = FALSE)[, 1L] / total, 0))
}

# One network's loss curves as shown: columns training and (with validation rows) validation.
plotted_losses <- function(member) {
  losses <- cbind(training = member$history$train_loss, validation = member$history$valid_loss)
  if (!is.null(member$loss_reference)) losses <- sweep(losses, 2L, member$loss_reference, "-")
  if (!length(member$validation_rows)) losses <- losses[, "training", drop = FALSE]
  losses
}

# The name of the loss shown; `short` gives the form that fits a plot's axis.
loss_axis_label <- function(fit, short = FALSE) {
  family <- family_of(fit$family)
  label <- family$loss_label
  if (!family$partial_likelihood) return(label)
  if (short) return("loss per event minus that of no predictors")
  paste0(label, ", minus that of the model without predictors")
}

loss_curve_labels <- function(fit) {
  if (!family_of(fit$family)$partial_likelihood) return(c("training", "validation"))
  c(paste0("training (risk sets within batches of ", fit$settings$batch_size, " rows)"),
    paste0("validation (risk sets within all ", length(fit$members[[1L]]$validation_rows),
           " rows)"))
}
