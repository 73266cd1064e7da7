# A fit can collapse with finite losses that end below the model without predictors: steps that
# are too large push rectifier units below zero on every row, where no gradient reaches them
# again, and the rows on which every unit of the last hidden layer is silent all get the same
# output, whatever their predictors. Neither the loss nor the history shows it; the units do.
# Units die in the last hidden layer first (where 90% of it had died, the first layer had lost
# at most a third), so that layer alone is read, in one pass over the rows.
#
# The thresholds come from bench/collapse_warning.R (results in bench/README.md). Units die
# gradually as the learning rate grows (3-16% of the last hidden layer at 0.01, 22-78% at 0.03,
# 33-97% at 0.1), while ordinary fits of every family lose at most 12%; so the warning needs
# at least half of them dead, and then either nine in ten, or silent rows (every unit 0) making
# up most of the training rows. Silence alone is no fault: a layer of one or two units goes
# silent on most rows of data without signal, where a flat prediction is right.
collapse_dead_share <- 0.5
collapse_nearly_all_dead_share <- 0.9
collapse_silent_share <- 0.5

# Warns, and returns TRUE, when the network's last hidden layer died on the training `rows`
# (rows of `x`, the standardised design). Networks without hidden layers cannot collapse so.
warn_collapsed_fit <- function(network, x, options, rows, best_epoch, validated, learning_rate) {
  if (length(network$weights) < 2L || !length(rows)) return(invisible(FALSE))
  output <- last_hidden_output(network, x, options)[rows, , drop = FALSE]
  # Non-finite parameters are the business of warn_non_finite_loss().
  if (!all(is.finite(output))) return(invisible(FALSE))
  active <- output > 0
  width <- ncol(active)
  dead <- sum(colSums(active) == 0)
  silent <- rowSums(active) == 0
  if (dead < collapse_dead_share * width) return(invisible(FALSE))
  # A residual layer adds its skip term where its units are silent, so silent rows share one
  # output only without residual connections. Rows with equal predictors share it anyway.
  flat <- !isTRUE(options$residual) && mean(silent) >= collapse_silent_share &&
    more_distinct_rows_than(x[rows[silent], , drop = FALSE], 1L)
  # The units left alive and the output bias can still give each row its own output where the
  # rows hold at most one distinct row more than there are such units: on a factor of two
  # levels, nine in ten units die in ordinary training (no gradient reaches a unit that is below
  # zero on both), and nothing is lost.
  if (!flat && (dead < collapse_nearly_all_dead_share * width ||
                !more_distinct_rows_than(x[rows, , drop = FALSE], width - dead + 1L))) {
    return(invisible(FALSE))
  }

  died <- "{dead} of the {width} units of its last hidden layer output 0 on every training row: they died in training."
  details <- if (flat) {
    share <- format(100 * mean(silent), digits = 3)
    c("The fitted network collapsed: it gives one and the same output to {share}% of its {length(rows)} training rows, whose predictors differ, since every unit of its last hidden layer outputs 0 on them.",
      i = died)
  } else {
    paste("The fitted network collapsed:", died)
  }
  cli::cli_warn(c(details,
                  i = "Its parameters are those of {returned_epoch(validated, best_epoch)}.",
                  i = "Steps that are too large kill rectifier units: try a smaller {.arg learning_rate} (it was {learning_rate})."),
                class = c("tessarok_collapsed_fit", "tessarok_poor_fit"))
  invisible(TRUE)
}

# The rectifier outputs of the last hidden layer (times its gates, without its skip term) for
# every row of `x`, from the native routine: the output layer is swapped for an identity layer,
# which copies each value exactly (one product by 1, the others by 0), and a residual skip term
# of that layer is made zero, so the same code that predicts computes them, with batch
# normalisation, gates, projection and interaction layers as trained.
last_hidden_output <- function(network, x, options) {
  hidden <- length(network$weights) - 1L
  width <- length(network$biases[[hidden]])
  network$weights[[hidden + 1L]] <- diag(width)
  network$biases[[hidden + 1L]] <- matrix(0, width, 1L)
  if (isTRUE(options$residual)) {
    network$residual_weights[[hidden]] <- matrix(0, nrow(network$weights[[hidden]]), width)
    network$residual_biases[[hidden]] <- matrix(0, width, 1L)
  }
  network$group_weights <- list()
  options$output_code <- output_codes[["identity"]]
  predict_native(network, x, options)
}

# Whether `x` has more than `k` distinct rows. The rows are told apart one column at a time, each
# row's code the index of its distinct values so far, so that the count only grows and stops
# as soon as it passes `k`: on continuous data within the first column.
more_distinct_rows_than <- function(x, k) {
  if (nrow(x) <= k) return(FALSE)
  code <- rep(1, nrow(x))
  for (column in seq_len(ncol(x))) {
    values <- x[, column]
    combined <- (code - 1) * nrow(x) + match(values, unique(values))
    code <- match(combined, unique(combined))
    if (max(code) > k) return(TRUE)
  }
  FALSE
}
