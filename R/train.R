# Training one network on prepared data (see prepare_training_data()): the validation split,
# the checks that need it (early stopping, batch size, the network's size), the standardised
# design and the call to the native routine, then the warnings about how the run went (the
# third, about a collapsed network, lives in R/collapsed_fit.R).

# Returns the trained network, with the marginal output folded into its output bias, and what
# the fit records of the run. `default_validation` says whether the user left `validation` at
# its default, which alone earns a warning when it holds out too few rows; `members` is the
# number of networks the fit trains, which the size check counts, and `design_cache` an
# environment in which the networks of one fit share their design matrix (NULL: none).
# `stop_after` (R/pooled_stopping.R) makes the run stop after that many epochs, on the schedule
# of `settings`, and return the parameters it has then; the run then reports the settings given.
train_network <- function(data, settings, validation, early_stopping, default_validation,
                          progress, members = 1L, design_cache = NULL, stop_after = NULL) {
  n <- data$n
  target <- data$target
  validation_rows <- choose_validation_rows(validation, n, data$weights)
  early_stopping <- early_stopping %||% (length(validation_rows) > 0L)
  check_flag(early_stopping, "early_stopping")
  if (early_stopping && !length(validation_rows)) {
    abort_arg(c("{.arg early_stopping} needs validation rows.",
                i = "Set {.arg validation} to a fraction or to row numbers, or set {.code early_stopping = FALSE}."))
  }
  bin_inputs <- bin_edge_input_count(data$bin_edges)
  # A batch larger than the training rows is one batch of all of them.
  n_train <- n - length(validation_rows)
  settings$batch_size <- min(settings$batch_size %||%
                               default_batch_size(n, length(data$scaling$center) + bin_inputs),
                             n_train)
  if (settings$batch_norm && settings$batch_size < 2L) {
    abort_arg("{.arg batch_norm} needs batches of at least two rows; increase {.arg batch_size}.")
  }
  check_size <- function(bin_inputs) {
    check_network_size(settings, n, length(data$scaling$center) + bin_inputs,
                       NCOL(target$y), target$n_outputs,
                       lengths(data$grouping$levels), length(validation_rows), members,
                       bin_inputs = bin_inputs)
  }
  # Bins left at their default widen the design fivefold: where that alone would take training
  # past the memory it may use, the fit goes without them rather than refuse data it can fit.
  if (bin_inputs > 0L && data$bins_by_default && !fits_in_memory(check_size(bin_inputs))) {
    data$bin_edges <- NULL
    bin_inputs <- 0L
  }
  check_size(bin_inputs)
  if (default_validation) warn_few_validation_rows(validation, validation_rows, n, members)

  start <- starting_output(data)
  design <- shared_design(design_cache, data$encoded$columns, data$scaling, data$bin_edges)
  scaling <- design$scaling
  x <- design$x
  options <- list(output_code = target$output_code, residual = settings$residual,
                  gates = settings$gates, interaction = settings$interaction,
                  batch_norm = settings$batch_norm, projection_dim = settings$projection_dim)

  # Every argument is given: the wrapper's defaults are not tessarok()'s. The rows to validate
  # on were drawn above, so the routine's own validation share is 0; its seed is unused, since
  # every draw comes from R's generator.
  stopping <- if (is.null(stop_after)) {
    list(early_stopping = early_stopping, patience = settings$patience,
         min_delta = settings$min_delta / count_scale_of(target), min_epochs = settings$min_epochs)
  } else {
    stopping_after(stop_after)
  }
  result <- train_quietly(
    progress, x, target$y, hidden_sizes = settings$hidden, output_code = target$output_code,
    n_outputs = target$n_outputs, epochs = settings$epochs, batch_size = settings$batch_size,
    learning_rate = settings$learning_rate, validation_fraction = 0,
    early_stopping = stopping$early_stopping, patience = stopping$patience,
    min_delta = stopping$min_delta, min_epochs = stopping$min_epochs,
    residual = settings$residual, gates = settings$gates, dropout_rates = settings$dropout,
    interaction = settings$interaction, batch_norm = settings$batch_norm,
    projection_dim = settings$projection_dim, ema_decay = settings$ema_decay,
    lr_schedule = settings$lr_schedule, seed = 0L, verbose = settings$verbose,
    survival_variant = target$survival_variant, time_grid = target$time_grid,
    grid_censoring_survival = target$grid_censoring_survival, offset = start,
    group_index = data$grouping$index, group_levels = lengths(data$grouping$levels),
    group_penalties = data$group_penalty, validation_rows = validation_rows,
    row_weights = data$weights %||% numeric(0)
  )

  validated <- length(validation_rows) > 0L
  training_rows <- setdiff(seq_len(n), validation_rows)
  history <- data.frame(
    epoch = seq_len(result$epochs_run),
    train_loss = losses_on_count_scale(result$train_history, target, data$weights, training_rows),
    valid_loss = losses_on_count_scale(result$valid_history, target, data$weights,
                                       validation_rows),
    learning_rate = result$lr_history
  )
  network <- result[model_list_names]
  diverged <- warn_non_finite_loss(history, validated, network, result$best_epoch,
                                   settings$learning_rate)
  poor <- warn_worse_than_no_predictors(target, network, x, options, start,
                                        data$grouping$index, data$weights, training_rows,
                                        result$best_epoch, validated, settings$learning_rate)
  # One diagnosis is enough: a diverged network has often collapsed as well.
  if (!diverged && !poor) {
    warn_collapsed_fit(network, x, options, training_rows, result$best_epoch, validated,
                       settings$learning_rate)
  }

  # The fit keeps the starting output in the output bias, so that the stored network predicts
  # on its own.
  last <- length(network$biases)
  network$biases[[last]] <- network$biases[[last]] + data$marginal

  list(network = network, options = options, settings = settings,
       early_stopping = early_stopping, history = history, best_epoch = result$best_epoch,
       epochs_run = result$epochs_run, n_train = n_train, validation_rows = validation_rows,
       scaling = scaling, x = x)
}

# Batches of 32 rows unless the data have more than `large_batch_rows` rows, counted as the
# ensemble's budget counts them (effective_rows(): wide data's as that many times more), for
# `n_inputs` inputs of the first layer; then 128. On the ten data sets of bench/large_data.R
# that this gives 128 (10 000 to 20 000 rows of every family, real and simulated, three of them
# wide), batches of 128 scored better than 32 on seven (letters' 26 classes: log-loss 0.108
# against 0.120; shuttle's seven: 0.0038 against 0.0094; the others by 0.3 to 2.1%, and a Cox
# model's concordance by 0.001) and worse on three, by 0.2 to 0.6%; every fit took the same
# time or up to a third less. On 40 000 to 50 000 rows of the accuracy benchmark they were as
# good or 1.2% better. Where the rows count fewer they cost: on 11 600 rows of 61 inputs 0.9%,
# and batches of 64 up to 1%.
default_batch_size <- function(n_rows, n_inputs) {
  if (effective_rows(n_rows, n_inputs) > large_batch_rows) 128L else 32L
}
large_batch_rows <- 16000L

# The output training starts from: the marginal output of the model without predictors, given
# as an offset added to every row's own.
starting_output <- function(data) {
  n_outputs <- data$target$n_outputs
  offset_matrix(list(data$offsets, matrix(data$marginal, data$n, n_outputs, byrow = TRUE)),
                data$n, n_outputs)
}

# The scaling of `columns` with their bins cut at `bin_edges`, and the standardised design it
# gives, made once per fit: the networks of an ensemble prepare the same columns, scaling and
# edges, so the first keeps both in `cache` and the others take them (one matrix held instead
# of one per network, and at 20 000 rows with bins 0.2 s less per network); a network whose
# scaling or edges differed would make its own.
shared_design <- function(cache, columns, scaling, bin_edges) {
  key <- list(scaling = scaling, bin_edges = bin_edges)
  if (!is.null(cache) && identical(cache$key, key)) return(cache$design)
  scaling$bins <- numeric_bin_scaling(columns, bin_edges)
  design <- list(scaling = scaling, x = scaled_design(columns, scaling))
  if (!is.null(cache)) {
    cache$key <- key
    cache$design <- design
  }
  design
}

# Whether `size_check`, a call of check_network_size() evaluated here, finds the run within memory.
fits_in_memory <- function(size_check) {
  tryCatch({
    size_check
    TRUE
  }, tessarok_memory_refusal = function(e) FALSE)
}

# The native routine warns, once per process, that the seed must be set in R. Here that is
# always the case (every draw comes from R's generator and tessarok() takes no seed), so the
# warning could only mislead; all other warnings pass. The routine's arguments are fixed, so
# whether it draws a progress bar travels in an option set for this call only.
train_quietly <- function(progress, ...) {
  old <- options(tessarok.progress = progress)
  on.exit(options(old), add = TRUE)
  withCallingHandlers(
    train_native(...),
    warning = function(w) {
      if (grepl("RNG seed has to be set at the R level", conditionMessage(w), fixed = TRUE)) {
        invokeRestart("muffleWarning")
      }
    }
  )
}

# Validation rows are drawn here rather than by the native routine so that every split can be
# checked (enough rows on both sides, positive weight on both sides) before training starts.
# A single number is a share of the rows: `validation = 1` could mean all rows or row 1, so a
# single number of 1 or more is refused, and row numbers come two or more at a time.
#
# The R rule: a share v of n rows holds out m = max(1, floor(n * v)) rows, drawn with
# sample.int(n, m) and sorted; m = n (possible only for n = 1) is refused. The native routine
# has a rule of its own for its validation_fraction argument (src/training/row_split.cpp): the
# same count, but clamped to n - 1 where R refuses, and drawn by shuffling all rows. The R layer
# always passes the rows it drew (and a fraction of 0), so the native rule never applies to a
# fit; the two draw differently from R's generator, so one seed gives different rows under each.
choose_validation_rows <- function(validation, n, weights) {
  if (inherits(validation, "tessarok_drawn_rows")) return(unclass(validation))
  if (!is.numeric(validation) || length(validation) == 0L || anyNA(validation) ||
      any(!is.finite(validation))) {
    abort_arg("{.arg validation} must be a fraction in [0, 1) or a vector of row numbers.")
  }
  if (length(validation) == 1L) {
    if (validation >= 1) {
      abort_arg(c("{.arg validation} = {validation} is ambiguous: a single number is the share of rows held out, in [0, 1).",
                  i = "To hold out given rows, list two or more row numbers, e.g. {.code validation = c(1, 2)}; one row alone is too few to judge early stopping by."))
    }
    if (validation < 0) abort_arg("{.arg validation} must not be negative.")
    if (validation == 0) return(integer(0))
    m <- max(1L, floor(n * validation))
    check_rows_left_to_train(validation, m, n)
    rows <- sort(sample.int(n, m))
  } else {
    rows <- check_whole(validation, "validation", min = 1, max = n, len = NULL)
    if (anyDuplicated(rows)) abort_arg("{.arg validation} lists a row more than once.")
    check_rows_left_to_train(validation, length(rows), n)
  }
  if (!is.null(weights)) {
    if (sum(weights[rows]) <= 0) abort_arg("The {.arg validation} rows all have zero {.arg weights}.")
    if (sum(weights[-rows]) <= 0) abort_arg("The training rows (outside {.arg validation}) all have zero {.arg weights}.")
  }
  rows
}

# A network trained on one row sees every predictor constant, so it can learn nothing but that
# row's response, whatever the validation rows then say; two rows are the fewest from which an
# effect of a predictor can be learnt (and the fewest a batch-normalised batch needs).
min_training_rows <- 2L

check_rows_left_to_train <- function(validation, n_held_out, n) {
  n_train <- n - n_held_out
  if (n_train >= min_training_rows) return(invisible())
  held_out <- if (length(validation) == 1L) {
    "{.arg validation} = {validation} holds out"
  } else {
    "{.arg validation} lists"
  }
  abort_arg(c(paste(held_out, "{n_held_out} of the {n} rows, leaving {n_train} to train on; training needs at least {min_training_rows}."),
              i = "Hold out fewer rows, or set {.code validation = 0} to train on every row without early stopping."))
}

# Validation rows drawn before the fit, by a bagged member (whose bootstrap depends on them),
# and passed on as they are: checked when drawn, and not to be read as a share or drawn again.
drawn_validation_rows <- function(rows) structure(rows, class = "tessarok_drawn_rows")

# The default share of a small data set leaves a validation loss too noisy to stop on. The
# networks of an ensemble stop on the mean loss of all their validation rows
# (R/pooled_stopping.R), as many times more as there are `members`: ten networks of 32 rows
# judge their epoch on 30.
warn_few_validation_rows <- function(validation, rows, n, members) {
  if (length(rows) && length(rows) * members < 5L) {
    cli::cli_warn(c("The default {.code validation = {validation}} holds out {length(rows)} of the {n} rows, too few to judge early stopping by.",
                    i = "Set {.arg validation} to a larger share or to row numbers, or to 0 to train on every row."),
                  class = data_warning_class)
  }
}

# A diverging run is reported once, at its first non-finite loss, whatever the parameters
# returned (the best epoch before it, when validation found one, or the last, unusable ones).
warn_non_finite_loss <- function(history, validated, network, best_epoch, learning_rate) {
  bad <- which(!is.finite(history$train_loss) | (validated & !is.finite(history$valid_loss)))
  if (!length(bad)) return(invisible(FALSE))
  first <- bad[1]
  which_loss <- if (is.finite(history$train_loss[first])) "validation" else "training"
  value <- if (which_loss == "training") history$train_loss[first] else history$valid_loss[first]
  usable <- all(is.finite(unlist(network)))
  kept <- if (usable) {
    paste0("The parameters returned are those of epoch ", best_epoch, ".")
  } else {
    "The returned parameters are not finite: predictions will be NaN."
  }
  cli::cli_warn(c("The {which_loss} loss became {value} at epoch {first}.",
                  i = kept,
                  i = "Try a smaller {.arg learning_rate} (it was {learning_rate})."))
  invisible(TRUE)
}

# A run whose losses stay finite can still diverge and return a network that predicts worse
# than the model without predictors, where training starts. The two are compared on the
# training rows with one formula, each measured from the least loss the family can reach (a
# Poisson loss can be negative, and its epoch averages shift with the make-up of the batches,
# so the history cannot be used). The factor is generous: trained networks, noisy or not, end
# well below the model without predictors (at most about 0.9 times as far from a perfect fit,
# over all families, with dropout 0.5 and small batches); overshooting steps, or a network left
# almost untrained, end above it. Per row (or event) the losses are free of units, so an excess
# of 0.01 is negligible in every family: it spares fits whose start was already near perfect.
warn_worse_than_no_predictors <- function(target, network, x, options, start, group_index,
                                          weights, rows, best_epoch, validated, learning_rate) {
  options$output_code <- output_codes[["identity"]]  # outputs before the activation, offsets included
  eta <- predict_native(network, x, options, offset = start, group_index = group_index)
  least <- perfect_fit_loss(target, weights, rows)
  fitted <- family_loss(target, eta, weights, rows)
  without <- family_loss(target, start, weights, rows)
  # Not finite: parameters reported by warn_non_finite_loss(), or Cox training rows without events.
  if (!is.finite(fitted) || !is.finite(without)) return(invisible(FALSE))
  if (!worse_than_no_predictors(fitted, without, least)) return(invisible(FALSE))
  counted <- losses_on_count_scale(c(fitted, without), target, weights, rows)
  shown <- vapply(counted, format, character(1), digits = 3)
  cli::cli_warn(c("The fitted network predicts its training rows worse than the model without predictors it started from: its loss is {shown[1]} against {shown[2]}.",
                  i = "Its parameters are those of {returned_epoch(validated, best_epoch)}.",
                  i = "The fit diverged or barely trained: try a smaller {.arg learning_rate} (it was {learning_rate}), or more epochs if the loss was still falling."),
                class = "tessarok_poor_fit",
                without_predictors = counted[2])
  invisible(TRUE)
}

# The epoch whose parameters a fit returns, in words, for the warnings about how a run went.
returned_epoch <- function(validated, best_epoch) {
  if (validated) paste0("epoch ", best_epoch, ", the best on the validation rows") else "the last epoch"
}
