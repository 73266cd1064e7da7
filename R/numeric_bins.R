# Piecewise-linear encoding of numeric predictors (`numeric_bins`). Each numeric column is cut at
# quantiles of its training values into bins of about equal counts, and each bin becomes one more
# input: 0 below the bin, rising linearly to 1 across it, 1 above it (the first bin keeps falling
# below its lower edge and the last keeps rising above its upper edge, so that the encoding of a
# value outside the training range stays linear in it). A threshold or a change of slope in a
# column is then one input away from the first layer instead of something its units must build.
# The columns themselves stay the first inputs, and the linear model of the blend reads them, not
# the bins.

# One bin would be the column again.
check_numeric_bins <- function(numeric_bins) {
  numeric_bins <- check_whole(numeric_bins, "numeric_bins", min = 0)
  if (numeric_bins == 1L) {
    abort_arg(c("{.arg numeric_bins} must be 0 (no bins) or at least 2, not 1.",
                i = "One bin is the column itself, which the network reads already."))
  }
  numeric_bins
}

# A bin holds at least this many training rows: with fewer, its slope is fitted to a handful
# of points and the network reads noise as a threshold (a 2-fold tuning of 32 rows cut into
# four bins predicted worse than no predictors at all).
min_rows_per_bin <- 20L

# Bins left at their default cut no column of data with more columns to cut than this: every
# column adds its bins to the first layer, whose cost then rules the fit (1 000 rows of 2 000
# numeric columns: 33 s without bins, 147 s with four), for predictors that each say little.
default_max_binned_columns <- 200L

# The edges of the bins of the training columns, or NULL for none: for each column with more
# than two distinct values (indicators are left alone), the distinct quantiles that cut it into
# `bins` bins, or into fewer where the rows would not fill `bins` bins of `min_rows_per_bin`, when
# they make at least two; none at all when more than `max_columns` columns would be cut. A column
# of a few values is cut at or between some of them, so that its bins step from value to value: a
# score or count whose effect is not monotone (one of six risk grades with twice the hazard of
# the others) is then one input away too, where read as one column it would be a slope. They are
# cheap to find, and their count sizes the network before anything is computed for each bin.
numeric_bin_edges <- function(columns, bins, max_columns = Inf) {
  bins <- min(bins, nrow(columns) %/% min_rows_per_bin)
  if (bins < 2L) return(NULL)
  edges <- list()
  for (name in names(columns)) {
    values <- columns[[name]]
    if (length(unique(values)) <= 2L) next
    cuts <- unique(stats::quantile(values, seq(0, 1, length.out = bins + 1L), names = FALSE))
    cuts <- filled_bin_edges(values, cuts)
    if (length(cuts) >= 3L) edges[[name]] <- cuts
    # Past the limit the rest of the columns need not be read.
    if (length(edges) > max_columns) return(NULL)
  }
  if (length(edges)) edges
}

# The edges among `cuts` (increasing, from the least value to the greatest) whose bins each hold
# at least `min_rows_per_bin` of `values`, the rows above its lower edge up to its upper edge.
# Quantiles of a column of few values can close a bin on a value that a handful of rows hold,
# whose input would then mark those rows alone; such a bin merges with the next, and the last
# with the one before it.
filled_bin_edges <- function(values, cuts) {
  kept <- cuts[1L]
  lower <- -Inf
  for (edge in cuts[-1L]) {
    if (sum(values > lower & values <= edge) >= min_rows_per_bin) {
      kept <- c(kept, edge)
      lower <- edge
    }
  }
  kept[length(kept)] <- cuts[length(cuts)]
  unique(kept)
}

bin_edge_input_count <- function(edges) sum(lengths(edges) - 1L)

# The bins of a fit's scaling: their edges, and the mean and standard deviation of each bin input
# on the training rows, which standardise it like a column. NULL without edges.
numeric_bin_scaling <- function(columns, edges) {
  if (is.null(edges)) return(NULL)
  center <- scale <- numeric(0)
  for (name in names(edges)) {
    for (t in seq_len(length(edges[[name]]) - 1L)) {
      values <- bin_input(columns[[name]], edges[[name]], t)
      center <- c(center, mean(values))
      scale <- c(scale, stats::sd(values))
    }
  }
  list(edges = edges, center = center, scale = ifelse(is.na(scale) | scale == 0, 1, scale))
}

# Bin `t` of the bins cut at `edges`, for the values of their column.
bin_input <- function(values, edges, t) {
  position <- (values - edges[[t]]) / (edges[[t + 1L]] - edges[[t]])
  if (t > 1L) position <- pmax(position, 0)
  if (t < length(edges) - 1L) position <- pmin(position, 1)
  position
}

# The number of bin inputs of a fit's scaling (0 without bins).
bin_input_count <- function(scaling) bin_edge_input_count(scaling$bins$edges)

# The bin inputs' names: the column's name and the bin's number, as `age[bin 2]`.
bin_input_names <- function(bins) {
  unlist(lapply(names(bins$edges), function(name) {
    paste0(name, "[bin ", seq_len(length(bins$edges[[name]]) - 1L), "]")
  }))
}

# Writes the standardised bin inputs into the columns of `x` after `first - 1`.
fill_bin_inputs <- function(x, columns, bins, first) {
  j <- 0L
  for (name in names(bins$edges)) {
    edges <- bins$edges[[name]]
    for (t in seq_len(length(edges) - 1L)) {
      j <- j + 1L
      x[, first + j - 1L] <- (bin_input(columns[[name]], edges, t) - bins$center[[j]]) /
        bins$scale[[j]]
    }
  }
  x
}

# The check of a fit's bins: none, or edges of columns the fit standardises, each increasing and
# finite, with a finite centre and positive scale per bin input.
numeric_bins_fit <- function(bins, center) {
  if (is.null(bins)) return(TRUE)
  edges <- bins$edges
  ok_edges <- is.list(edges) && length(edges) > 0L && all(names(edges) %in% names(center)) &&
    all(vapply(edges, function(e) {
      is.numeric(e) && length(e) >= 3L && all(is.finite(e)) && all(diff(e) > 0)
    }, logical(1)))
  n_inputs <- if (ok_edges) sum(lengths(edges) - 1L) else -1L
  ok_edges && is.numeric(bins$center) && is.numeric(bins$scale) &&
    length(bins$center) == n_inputs && length(bins$scale) == n_inputs &&
    all(is.finite(bins$center)) && all(is.finite(bins$scale) & bins$scale > 0)
}
