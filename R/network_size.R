# How big a network training can hold: the parameter count and the peak memory of a run, checked
# before anything sized by the network is allocated.

# Sizes that training could not hold are refused here, naming the arguments of tessarok() to
# change, before anything is allocated. The estimate of training follows the native core's (the
# same parts and constants, in src/training/memory_estimate.cpp), which refuses the same calls
# again with its own argument names: no buffer sized by an argument may pass max_buffer_entries
# doubles. The table tests/testthat/fixtures/training_footprints.csv holds the two estimates to
# the same numbers, layout by layout. To it come the copies of the data that the R layer holds
# around training (fit_copies_footprint()), which the native core cannot see; the whole may take
# at most half of the memory the process can have. `members` is the number of networks the fit
# trains one after the other; `bin_inputs` of the `n_inputs` are bins of numeric predictors.
check_network_size <- function(settings, n_rows, n_inputs, y_columns, n_outputs, group_levels,
                               n_valid, members = 1L, budget = memory_budget_bytes(),
                               bin_inputs = 0L) {
  limit <- max_buffer_entries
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
  footprint <- c(training_footprint(sizes, settings, parameters, n_inputs, sum(group_levels),
                                    data_columns, n_rows, n_valid),
                 fit_copies_footprint(sizes, n_rows, n_inputs, y_columns, members))
  if (sum(footprint) > budget) {
    advice <- c(
      parameters = "the parameters and their copies: use narrower or fewer {.arg hidden} layers, a smaller {.arg projection_dim}, or {.arg groups} with fewer levels",
      layers = "the bookkeeping of every layer: use fewer {.arg hidden} layers",
      histories = "the per-epoch histories: use fewer {.arg epochs}",
      data = "the training and validation copies of the data: train on fewer rows",
      batch = "one batch's activations: use a smaller {.arg batch_size} or fewer or narrower {.arg hidden} layers",
      validation = "scoring the validation rows: use a smaller {.arg validation} or narrower {.arg hidden} layers",
      copies = paste0("the copies of the data that the fit holds in R ({format(n_rows, big.mark = ',', scientific = FALSE)} rows of {n_inputs} predictor columns",
                      if (bin_inputs > 0) ", {bin_inputs} of them bins of {.arg numeric_bins}", "): train on a sample of the rows or on fewer columns",
                      if (bin_inputs > 0) " or bins"),
      checks = "the checks of each trained network and its fitted values on every row: use a narrower last {.arg hidden} layer, fewer networks in the {.arg ensemble}, or fewer rows"
    )
    gb <- function(bytes) gigabytes_text(bytes, c(sum(footprint), budget))
    abort_arg(c("Training would hold about {gb(sum(footprint))} GB, more than the {gb(budget)} GB it may use (half of what this R session can have).",
                i = paste0("Most of it is ", advice[[names(which.max(footprint))]], ".")),
              class = "tessarok_memory_refusal")
  }
}

# An upper bound on the values training allocates as parameters (what the size limit and each
# parameter copy are reckoned in), not the count summary() reports: count_parameters() counts a
# fit's trainable values. A hidden layer holds its weights and at most seven vectors of its
# width: the biases, gamma, beta, the running mean and variance, the residual biases (present
# only where the skip changes width) and the gate biases (only with gates); all seven are
# counted, whichever switches are on. With the residual or gate switches on come a residual
# matrix and a square gate matrix. The output layer holds weights and biases only. The native
# core computes the same bound term for term (parameter_count() in
# src/training/memory_estimate.cpp) and refuses the same layouts: change the two together.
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
                        (settings$projection_dim > 0) * n_inputs * sizes[1],
                        group_levels * n_outputs)
  # Per hidden unit the forward cache keeps five values, one more with batch normalisation and
  # one more with gates; an inference pass holds three matrices of the widest layer, one more
  # with residual matrices and two more with gates.
  cached_per_unit <- 5 + settings$batch_norm + settings$gates
  inference_per_unit <- 3 + settings$residual + 2 * settings$gates
  # The matrix headers of every layer; then in doubles: six parameter copies (the
  # parameters, their average, the best epoch's, Adam's two moments and the returned set) and
  # four matrices of update scratch; six history entries per epoch; the rows' copies and two and
  # a half doubles of row orders per row; per batch row the data, three input-wide values, the
  # cache, eight of the widest layer and four output-wide values; per validation row the
  # inference pass and three output-wide values.
  c(layers = n_layers * matrix_headers_per_layer() * matrix_header_bytes, 8 * c(
    parameters = 6 * parameters + 4 * largest_matrix,
    histories = 6 * settings$epochs,
    data = (n_rows + n_valid) * data_columns + 2.5 * n_rows,
    batch = min(settings$batch_size, n_rows) * (data_columns + 3 * sizes[1] +
      cached_per_unit * hidden_units + 8 * max(sizes) + 4 * n_outputs),
    validation = n_valid * (inference_per_unit * max(sizes) + 3 * n_outputs)
  ))
}

# Matrix headers per layer at training's peak: one per entry of the layered fields (those with
# an entry per layer or per hidden layer) in each of six parameter sets (the parameters, their
# average, the best epoch's, the returned set and Adam's two moment sets), and nine in a batch's
# forward cache. Counted from the model list, as the native estimate counts from its field list.
matrix_headers_per_layer <- function() {
  6 * sum(model_fields %in% c("per_layer", "per_hidden_layer")) + 9
}

# Bytes the R layer holds besides training's own, by what holds them (the native core does not
# see them, so its estimate has no such parts), as measured at the peak address space of fits
# through the three interfaces. `copies`, held while training runs, are four copies of the
# predictors at most (the formula interface's model frame, model matrix and predictor table,
# then the standardised design; the matrix interface makes one fewer) and per row the target,
# the starting output, the offsets and four vectors of the response and the weights. `checks`
# come after training: the last hidden layer's output on every row and on the training rows (R
# frees the first before it records which values are positive), two output-wide predictions,
# and the fitted values each network keeps. A network's working copies may still await R's
# garbage collector while the next one trains, so with several networks two passes are counted.
fit_copies_footprint <- function(sizes, n_rows, n_inputs, y_columns, members) {
  n_outputs <- sizes[length(sizes)]
  last_width <- if (length(sizes) > 2L) sizes[length(sizes) - 1L] else 0
  check_pass <- 8 * n_rows * (2 * last_width + 2 * n_outputs)
  c(copies = 8 * n_rows * (4 * n_inputs + y_columns + 2 * n_outputs + 4),
    checks = min(members, 2) * check_pass + 8 * n_rows * n_outputs * members)
}

# The data alone checked at the start of a fit, before any copy of it is made: its rows and
# predictor columns (at most as many as the design will have) with the smallest network and
# settings, so that data no network could be fitted to is refused at once rather than after
# minutes of copying. The refusal names the data's size.
check_data_size <- function(n_rows, n_columns, budget = memory_budget_bytes()) {
  smallest <- list(hidden = integer(0), projection_dim = 0L, residual = FALSE, gates = FALSE,
                   interaction = FALSE, batch_norm = FALSE, epochs = 1L, batch_size = 1L)
  check_network_size(smallest, n_rows, max(n_columns, 1L), y_columns = 1L, n_outputs = 1L,
                     group_levels = integer(0), n_valid = 0L, budget = budget)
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

# An amount of bytes in GB, with one decimal or as many more (up to six) as it takes for the
# amounts it is shown next to (`compared`) to read differently: a refusal must not say that
# 1.5 GB is more than 1.5 GB.
gigabytes_text <- function(bytes, compared) {
  digits <- 1L
  while (digits < 6L && anyDuplicated(round(compared / 1e9, digits))) digits <- digits + 1L
  format(round(bytes / 1e9, digits), nsmall = digits, big.mark = ",")
}
