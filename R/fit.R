# The bridge from molded data to a fitted model: validates every argument, builds the matrices
# and lists the native training routine takes, calls it and assembles the fit.

fit_processed <- function(processed, source, labels, arguments, call) {
  fit <- fit_ensemble(processed, source, labels, arguments)
  # update() refits by evaluating this call again with the changed arguments. R names the
  # method in the call it matched (tessarok.formula), which is not exported: the call names the
  # generic instead, with its namespace, so that it runs whether or not tessarok is attached.
  call[[1L]] <- quote(tessarok::tessarok)
  fit$call <- call
  fit
}

# The defaults were chosen on the real-data benchmark (bench/real_data.R); ?tessarok says why.
fit_network <- function(processed, source, labels, family = NULL, hidden = c(64L, 64L),
                        dropout = if (length(hidden)) 0.1 else 0, batch_norm = FALSE,
                        residual = FALSE, gates = FALSE, interaction = FALSE,
                        projection_dim = 0L, epochs = 200L,
                        batch_size = 32L, learning_rate = 0.003, lr_schedule = "cosine",
                        validation = 0.1, early_stopping = NULL, patience = 20L,
                        min_delta = 0, min_epochs = 1L, ema_decay = 0, weights = NULL,
                        offset = NULL, groups = NULL, group_penalty = 0.01, time_grid = NULL,
                        verbose = FALSE, progress = interactive()) {
  settings <- check_settings(hidden = hidden, dropout = dropout, batch_norm = batch_norm,
                             residual = residual, gates = gates, interaction = interaction,
                             projection_dim = projection_dim, epochs = epochs,
                             batch_size = batch_size, learning_rate = learning_rate,
                             lr_schedule = lr_schedule, patience = patience,
                             min_delta = min_delta, min_epochs = min_epochs,
                             ema_decay = ema_decay, verbose = verbose)
  check_flag(progress, "progress")

  encoded <- encode_predictors(processed$predictors, labels[["x"]])
  n <- nrow(encoded$columns)

  response <- as_response(processed$outcomes, labels[["y"]])
  if (NROW(response) != n) {
    abort_arg("The response has {NROW(response)} rows but the predictors have {n}.")
  }
  if (!is.null(family)) family <- check_choice(family, "family", families)
  family <- family %||% default_family(response)
  check_family_response(family, response, labels[["y"]])

  weights <- fit_weights(weights, source, n, labels[["x"]])
  time_grid <- check_time_grid(time_grid, family)
  target <- encode_target(family, response, weights, time_grid)
  grouping <- fit_groups(groups, source, labels[["x"]])
  group_penalty <- check_group_penalty(group_penalty, length(grouping$names))

  offset_source <- fit_offset(offset, source, n, labels[["x"]])
  formula_offset <- formula_offset_values(processed$extras$offset, processed$blueprint,
                                          labels[["x"]])
  offsets <- offset_matrix(list(formula_offset, offset_source$values), n, target$n_outputs)
  if (family == "gaussian" && !is.null(offsets)) {
    # The network models the standardised response, so an offset on the response scale is
    # divided by the response's standard deviation.
    offsets <- sweep(offsets, 2L, target$outcome$scale, "/")
  }

  marginal <- marginal_output(target, response, offsets, weights)
  train_offsets <- offset_matrix(list(offsets, matrix(marginal, n, target$n_outputs, byrow = TRUE)),
                                 n, target$n_outputs)

  validation_rows <- choose_validation_rows(validation, n, weights)
  early_stopping <- early_stopping %||% (length(validation_rows) > 0L)
  check_flag(early_stopping, "early_stopping")
  if (early_stopping && !length(validation_rows)) {
    abort_arg(c("{.arg early_stopping} needs validation rows.",
                i = "Set {.arg validation} to a fraction or to row numbers, or set {.code early_stopping = FALSE}."))
  }
  # A batch larger than the training rows is one batch of all of them.
  n_train <- n - length(validation_rows)
  settings$batch_size <- min(settings$batch_size, n_train)
  if (settings$batch_norm && settings$batch_size < 2L) {
    abort_arg("{.arg batch_norm} needs batches of at least two rows; increase {.arg batch_size}.")
  }
  check_network_size(settings, n, ncol(encoded$columns), NCOL(target$y), target$n_outputs,
                     lengths(grouping$levels), length(validation_rows))
  if (missing(validation)) warn_few_validation_rows(validation, validation_rows, n)

  scaling <- column_scaling(encoded$columns)
  x <- scaled_design(encoded$columns, scaling)
  options <- list(output_code = target$output_code, residual = settings$residual,
                  gates = settings$gates, interaction = settings$interaction,
                  batch_norm = settings$batch_norm, projection_dim = settings$projection_dim)

  result <- train_quietly(
    progress, x, target$y, hidden_sizes = settings$hidden, output_code = target$output_code,
    n_outputs = target$n_outputs, epochs = settings$epochs, batch_size = settings$batch_size,
    learning_rate = settings$learning_rate, early_stopping = early_stopping,
    patience = settings$patience, min_delta = settings$min_delta,
    min_epochs = settings$min_epochs, residual = settings$residual, gates = settings$gates,
    dropout_rates = settings$dropout, interaction = settings$interaction,
    batch_norm = settings$batch_norm, projection_dim = settings$projection_dim,
    ema_decay = settings$ema_decay, lr_schedule = settings$lr_schedule,
    verbose = settings$verbose, survival_variant = target$survival_variant,
    time_grid = target$time_grid, grid_censoring_survival = target$grid_censoring_survival,
    offset = train_offsets, group_index = grouping$index,
    group_levels = lengths(grouping$levels),
    group_penalties = group_penalty,
    validation_rows = validation_rows, row_weights = weights %||% numeric(0)
  )

  history <- data.frame(epoch = seq_len(result$epochs_run), train_loss = result$train_history,
                        valid_loss = result$valid_history, learning_rate = result$lr_history)
  warn_non_finite_loss(history, length(validation_rows) > 0L, result[model_list_names],
                       result$best_epoch, settings$learning_rate)
  warn_worse_than_no_predictors(target, result[model_list_names], x, options, train_offsets,
                                grouping$index, weights, setdiff(seq_len(n), validation_rows),
                                result$best_epoch, length(validation_rows) > 0L,
                                settings$learning_rate)

  # Training started from the marginal output through the offset; the fit keeps it in the output
  # bias, so that the stored network predicts on its own.
  network <- result[model_list_names]
  last <- length(network$biases)
  network$biases[[last]] <- network$biases[[last]] + marginal

  fit <- hardhat::new_model(
    network = network, options = options, family = family, outcome = target$outcome,
    hidden = settings$hidden, dropout = settings$dropout, n_inputs = ncol(x),
    n_outputs = target$n_outputs,
    settings = c(settings[c("epochs", "batch_size", "learning_rate", "lr_schedule", "patience",
                            "min_delta", "min_epochs", "ema_decay")],
                 list(early_stopping = early_stopping, group_penalty = group_penalty)),
    history = history, best_epoch = result$best_epoch, epochs_run = result$epochs_run,
    n_train = n_train, validation_rows = validation_rows,
    encoder = encoded$encoder, scaling = scaling, groups = grouping[c("names", "levels")],
    offset = list(formula = !is.null(processed$extras$offset), column = offset_source$column,
                  supplied = offset_source$supplied),
    time_grid = target$time_grid, blueprint = processed$blueprint, class = "tessarok"
  )
  if (family == "cox") fit <- add_cox_baseline(fit, x, response, offsets, grouping, weights)
  # fitted() and residuals() work without the data, as R users expect: the fit keeps what they
  # need, a few values per row (the training predictions, the response and the case weights),
  # never the predictors.
  fit$fitted_values <- training_predictions(fit, x, offsets, grouping$index)
  fit$response <- response
  fit$case_weights <- weights
  fit
}

network_argument_names <- setdiff(names(formals(fit_network)), c("processed", "source", "labels"))
fit_argument_names <- c(network_argument_names, names(ensemble_defaults))

# The interfaces of tessarok() take the arguments of the fit as arguments of their own, so that
# args(), editors and R CMD check's comparison of code and documentation see them. Their
# defaults are those of fit_network(), written there once. They come after `...`, so they are
# matched by full name only: a misspelt, abbreviated or unnamed argument lands in `...`, where
# check_dots_known() refuses it by name.
with_fit_arguments <- function(fun) {
  formals(fun) <- c(formals(fun), formals(fit_network)[network_argument_names], ensemble_defaults)
  fun
}

# The arguments of the fit given to the interface whose frame is `frame`. Those left out are not
# passed on: fit_network() applies its own defaults and can tell a default from a choice (the
# warning about a small default validation share depends on it).
given_fit_arguments <- function(frame = parent.frame()) {
  given <- Filter(function(name) !eval(call("missing", as.name(name)), frame), fit_argument_names)
  mget(given, envir = frame)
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

check_settings <- function(hidden, dropout, batch_norm, residual, gates, interaction,
                           projection_dim, epochs, batch_size, learning_rate, lr_schedule,
                           patience, min_delta, min_epochs, ema_decay, verbose) {
  hidden <- if (is.null(hidden)) integer(0) else check_whole(hidden, "hidden", min = 1, len = NULL)
  dropout <- check_real(dropout, "dropout", min = 0, max = 1, len = NULL, open_max = TRUE)
  flags <- list(batch_norm = batch_norm, residual = residual, gates = gates,
                interaction = interaction, verbose = verbose)
  for (name in names(flags)) check_flag(flags[[name]], name)
  if (!length(hidden)) {
    needs_hidden <- c(batch_norm = batch_norm, residual = residual, gates = gates,
                      dropout = any(dropout > 0))
    if (any(needs_hidden)) {
      abort_arg("{.arg {names(which(needs_hidden))[1]}} acts on hidden layers, but {.arg hidden} is empty.")
    }
    dropout <- numeric(0)
  } else if (length(dropout) == 1L) {
    dropout <- rep(dropout, length(hidden))
  } else if (length(dropout) != length(hidden)) {
    abort_arg("{.arg dropout} must have one value or one per hidden layer ({length(hidden)}), not {length(dropout)}.")
  }
  c(list(hidden = hidden, dropout = dropout,
         projection_dim = check_whole(projection_dim, "projection_dim", min = 0),
         epochs = check_whole(epochs, "epochs", min = 1, max = 1e6),
         batch_size = check_whole(batch_size, "batch_size", min = 1, max = .Machine$integer.max),
         learning_rate = check_real(learning_rate, "learning_rate", min = 0, open_min = TRUE),
         lr_schedule = check_choice(lr_schedule, "lr_schedule", c("constant", "cosine", "step")),
         patience = check_whole(patience, "patience", min = 1),
         min_delta = check_real(min_delta, "min_delta", min = 0),
         min_epochs = check_whole(min_epochs, "min_epochs", min = 1),
         ema_decay = check_real(ema_decay, "ema_decay", min = 0, max = 1, open_max = TRUE)),
    flags)
}

# Sizes that training could not hold are refused here, naming the arguments of tessarok() to
# change, before anything is allocated. The estimate follows the native core's (the same parts
# and constants, in src/training/memory_estimate.cpp), which refuses the same calls again with
# its own argument names: no buffer sized by an argument may pass 2^28 doubles, and the whole
# footprint may take at most half of the memory the process can have.
check_network_size <- function(settings, n_rows, n_inputs, y_columns, n_outputs, group_levels,
                               n_valid, budget = memory_budget_bytes()) {
  limit <- 2^28
  d0 <- if (settings$projection_dim > 0) settings$projection_dim else n_inputs
  sizes <- as.numeric(c(d0, settings$hidden, n_outputs))  # doubles: the products overflow integers
  parameters <- parameter_count(sizes, settings, n_inputs, sum(group_levels))
  if (parameters > limit) {
    abort_arg(c("{.arg hidden} (with {.arg projection_dim} and {.arg groups}) asks for about {format(parameters, big.mark = ',')} parameters; at most {format(limit, big.mark = ',')} can be trained.",
                i = "Use narrower or fewer hidden layers."))
  }
  if (as.numeric(settings$batch_size) * max(sizes) > limit) {
    abort_arg(c("{.arg batch_size} times the widest layer exceeds {format(limit, big.mark = ',')} values.",
                i = "Use smaller batches or narrower layers."))
  }
  data_columns <- n_inputs + y_columns + n_outputs + 1 + length(group_levels)
  footprint <- training_footprint(sizes, settings, parameters, n_inputs, sum(group_levels),
                                  data_columns, n_rows, n_valid)
  if (sum(footprint) > budget) {
    advice <- c(
      parameters = "the parameters and their copies: use narrower or fewer {.arg hidden} layers, a smaller {.arg projection_dim}, or {.arg groups} with fewer levels",
      layers = "the bookkeeping of every layer: use fewer {.arg hidden} layers",
      histories = "the per-epoch histories: use fewer {.arg epochs}",
      data = "the training and validation copies of the data: train on fewer rows",
      batch = "one batch's activations: use a smaller {.arg batch_size} or fewer or narrower {.arg hidden} layers",
      validation = "scoring the validation rows: use a smaller {.arg validation} or narrower {.arg hidden} layers"
    )
    gb <- function(bytes) format(round(bytes / 1e9, 1), nsmall = 1, big.mark = ",")
    abort_arg(c("Training would hold about {gb(sum(footprint))} GB, more than the {gb(budget)} GB it may use (half of what this R session can have).",
                i = paste0("Most of it is ", advice[[names(which.max(footprint))]], ".")))
  }
}

# A hidden layer holds its weights and at most seven vectors of its width: the biases, gamma,
# beta, the running mean and variance, the residual biases (present only where the skip changes
# width) and the gate biases (only with gates); with the residual or gate switches on, a
# residual matrix and a square gate matrix. The output layer holds weights and biases only.
parameter_count <- function(sizes, settings, n_inputs, group_levels) {
  hidden <- seq_len(length(sizes) - 2L)
  fan_in <- sizes[hidden]
  width <- sizes[hidden + 1L]
  n_outputs <- sizes[length(sizes)]
  sum(fan_in * width + 7 * width) + settings$residual * sum(fan_in * width) +
    settings$gates * sum(width^2) + sizes[length(sizes) - 1L] * n_outputs + n_outputs +
    settings$interaction * 2 * sizes[1] +
    (settings$projection_dim > 0) * (n_inputs + 1) * sizes[1] + group_levels * n_outputs
}

# Bytes training holds at its peak, by what holds them (the native estimate's parts).
training_footprint <- function(sizes, settings, parameters, n_inputs, group_levels,
                               data_columns, n_rows, n_valid) {
  n_layers <- length(sizes) - 1L
  n_outputs <- sizes[length(sizes)]
  hidden_units <- sum(sizes[-c(1L, length(sizes))])
  fan_in <- sizes[-length(sizes)]
  largest_matrix <- max(fan_in * sizes[-1L], settings$gates * sizes[-1L]^2,
                        (settings$projection_dim > 0) * n_inputs * sizes[1], group_levels * n_outputs)
  # Per hidden unit the forward cache keeps five values, one more with batch normalisation and
  # one more with gates; an inference pass holds three matrices of the widest layer, one more
  # with residual matrices and two more with gates.
  cached_per_unit <- 5 + settings$batch_norm + settings$gates
  inference_per_unit <- 3 + settings$residual + 2 * settings$gates
  # 69 matrix headers of 176 bytes per layer; then in doubles: six parameter copies (the
  # parameters, their average, the best epoch's, Adam's two moments and the returned set) and
  # four matrices of update scratch; six history entries per epoch; the rows' copies and two
  # doubles of row orders per row; per batch row the data, three input-wide values, the cache,
  # eight of the widest layer and four output-wide values; per validation row the inference
  # pass and three output-wide values.
  c(layers = n_layers * 69 * 176, 8 * c(
    parameters = 6 * parameters + 4 * largest_matrix,
    histories = 6 * settings$epochs,
    data = (n_rows + n_valid) * data_columns + 2 * n_rows,
    batch = min(settings$batch_size, n_rows) * (data_columns + 3 * sizes[1] +
      cached_per_unit * hidden_units + 8 * max(sizes) + 4 * n_outputs),
    validation = n_valid * (inference_per_unit * max(sizes) + 3 * n_outputs)
  ))
}

# Half of the memory this R session can have, as the native core reckons it: the physical
# memory, or the address-space or data-segment limit (ulimit -v, -d) when one is lower. Only
# Linux shows these to R; elsewhere the native check alone applies.
memory_budget_bytes <- function() {
  available <- c(proc_value("/proc/meminfo", "MemTotal:") * 1024,
                 proc_value("/proc/self/limits", "Max address space"),
                 proc_value("/proc/self/limits", "Max data size"))
  min(Inf, available[!is.na(available)]) / 2
}

# The first number after `label` on its line of a /proc file; Inf for "unlimited", NA when the
# file or the line is missing.
proc_value <- function(file, label) {
  if (!file.exists(file)) return(NA_real_)
  line <- grep(paste0("^", label), readLines(file), value = TRUE)
  if (length(line) != 1L) return(NA_real_)
  value <- strsplit(trimws(substring(line, nchar(label) + 1L)), "\\s+")[[1]][1]
  if (identical(value, "unlimited")) Inf else suppressWarnings(as.numeric(value))
}

check_time_grid <- function(time_grid, family) {
  if (is.null(time_grid)) return(NULL)
  if (!is_survival_family(family)) {
    abort_arg("{.arg time_grid} applies to the survival families only, not to {.val {family}}.")
  }
  time_grid <- check_real(time_grid, "time_grid", min = 0, len = NULL, open_min = TRUE)
  if (length(time_grid) == 0L || is.unsorted(time_grid, strictly = TRUE)) {
    abort_arg("{.arg time_grid} must be a non-empty vector of strictly increasing times.")
  }
  time_grid
}

check_group_penalty <- function(group_penalty, n_groups) {
  group_penalty <- check_real(group_penalty, "group_penalty", min = 0, len = NULL)
  if (!length(group_penalty) %in% c(1L, max(1L, n_groups))) {
    abort_arg("{.arg group_penalty} must have one value, or one per column of {.arg groups} ({n_groups}).")
  }
  rep_len(group_penalty, n_groups)
}

check_weights <- function(weights, n) {
  if (is.null(weights)) return(NULL)
  if (!is.numeric(weights) || !is.null(dim(weights)) || length(weights) != n) {
    abort_arg("{.arg weights} must be a numeric vector with one weight per row ({n}), not {.obj_type_friendly {weights}} of length {length(weights)}.")
  }
  check_finite_values(weights, "weights", "case weights")
  if (any(weights < 0)) abort_arg("{.arg weights} must not be negative.")
  if (sum(weights) <= 0) abort_arg("{.arg weights} are all zero.")
  as.numeric(weights)
}

# Validation rows are drawn here rather than by the native routine so that every split can be
# checked (enough rows on both sides, positive weight on both sides) before training starts.
# A single number is a share of the rows: `validation = 1` could mean all rows or row 1, so a
# single number of 1 or more is refused, and row numbers come two or more at a time.
choose_validation_rows <- function(validation, n, weights) {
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
    if (m >= n) {
      abort_arg("{.arg validation} = {validation} leaves no training rows out of {n}.")
    }
    rows <- sort(sample.int(n, m))
  } else {
    rows <- check_whole(validation, "validation", min = 1, max = n, len = NULL)
    if (anyDuplicated(rows)) abort_arg("{.arg validation} lists a row more than once.")
    if (length(rows) >= n) abort_arg("{.arg validation} lists every row; keep some for training.")
  }
  if (!is.null(weights)) {
    if (sum(weights[rows]) <= 0) abort_arg("The {.arg validation} rows all have zero {.arg weights}.")
    if (sum(weights[-rows]) <= 0) abort_arg("The training rows (outside {.arg validation}) all have zero {.arg weights}.")
  }
  rows
}

# The default share of a small data set leaves a validation loss too noisy to stop on.
warn_few_validation_rows <- function(validation, rows, n) {
  if (length(rows) && length(rows) < 5L) {
    cli::cli_warn(c("The default {.code validation = {validation}} holds out {length(rows)} of the {n} rows, too few to judge early stopping by.",
                    i = "Set {.arg validation} to a larger share or to row numbers, or to 0 to train on every row."))
  }
}

# A diverging run is reported once, at its first non-finite loss, whatever the parameters
# returned (the best epoch before it, when validation found one, or the last, unusable ones).
warn_non_finite_loss <- function(history, validated, network, best_epoch, learning_rate) {
  bad <- which(!is.finite(history$train_loss) | (validated & !is.finite(history$valid_loss)))
  if (!length(bad)) return(invisible())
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
  options$output_code <- 0L  # the identity: outputs before the activation, offsets included
  eta <- predict_native(network, x, options, offset = start, group_index = group_index)
  least <- perfect_fit_loss(target, weights, rows)
  fitted <- family_loss(target, eta, weights, rows)
  without <- family_loss(target, start, weights, rows)
  # Not finite: parameters reported by warn_non_finite_loss(), or Cox training rows without events.
  if (!is.finite(fitted) || !is.finite(without)) return(invisible())
  if (fitted - least <= max(2 * (without - least), 0.01)) return(invisible())
  epoch <- if (validated) paste0("epoch ", best_epoch, ", the best on the validation rows") else
    "the last epoch"
  cli::cli_warn(c("The fitted network predicts its training rows worse than the model without predictors it started from: its loss is {format(fitted, digits = 3)} against {format(without, digits = 3)}.",
                  i = "Its parameters are those of {epoch}.",
                  i = "The fit diverged or barely trained: try a smaller {.arg learning_rate} (it was {learning_rate}), or more epochs if the loss was still falling."),
                class = "tessarok_poor_fit")
}

# Cox fits keep the centre of the training linear predictors and a Breslow baseline hazard, so
# that predictions give linear predictors comparable to coxph() and survival curves.
add_cox_baseline <- function(fit, x, response, offsets, grouping, weights) {
  raw <- predict_native(fit$network, x, fit$options, offset = offsets %||% empty_matrix(),
                        group_index = grouping$index)[, 1L]
  w <- weights %||% rep(1, length(raw))
  fit$lp_center <- sum(w * raw) / sum(w)
  fit$baseline <- breslow_baseline(response, raw - fit$lp_center, weights)
  fit$loss_reference <- cox_loss_reference(response, offsets, weights, fit$validation_rows,
                                           fit$settings$batch_size)
  fit
}
