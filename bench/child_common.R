# What every R contender process shares: reading its arguments and data, timing one call, and
# reporting the figures in the one line the driver (bench/run.R) parses.
#
# A child is started fresh for every repetition, reads its workload as key=value arguments,
# does its untimed set-up, then runs `timed_call()` once and exits. Peak memory is the kernel's
# high-water mark of the resident set (VmHWM), reset to the current size just before the timed
# call, so "+train" is what the call itself added on top of the process and its data.

child_args <- function() {
  pairs <- strsplit(commandArgs(trailingOnly = TRUE), "=", fixed = TRUE)
  values <- lapply(pairs, function(pair) paste(pair[-1], collapse = "="))
  names(values) <- vapply(pairs, `[[`, "", 1L)
  values
}

arg_int <- function(args, name) as.integer(args[[name]])
arg_num <- function(args, name) as.numeric(args[[name]])
arg_sizes <- function(args, name) as.integer(strsplit(args[[name]], ",", fixed = TRUE)[[1]])

# The data files hold column-major float64 values: rows x cols predictors, and one response
# column.
read_workload_data <- function(args) {
  rows <- arg_int(args, "rows")
  cols <- arg_int(args, "cols")
  x <- matrix(readBin(args$x_file, "double", rows * cols), rows, cols)
  colnames(x) <- paste0("x", seq_len(cols))
  y <- readBin(args$y_file, "double", rows)
  list(x = x, y = y)
}

proc_status_mb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

minor_faults <- function() {
  stat <- readLines("/proc/self/stat")
  # Fields after the command name, which sits in parentheses and may hold spaces.
  fields <- strsplit(sub("^.*\\) ", "", stat), " ", fixed = TRUE)[[1]]
  as.numeric(fields[[8]])
}

# Writing 5 to clear_refs resets VmHWM to the current resident size (Linux 4.0 and later).
reset_peak_memory <- function() {
  tryCatch(cat("5", file = "/proc/self/clear_refs"), error = function(e) NULL)
}

# Times `call()` and prints the RESULT line: wall seconds, CPU seconds of all the process's
# threads, peak resident MB of the process, resident MB added during the call, minor page
# faults during the call.
timed_call <- function(call) {
  invisible(gc(verbose = FALSE))
  reset_peak_memory()
  rss_before <- proc_status_mb("VmRSS")
  faults_before <- minor_faults()
  started <- proc.time()
  call()
  used <- proc.time() - started
  faults <- minor_faults() - faults_before
  peak <- proc_status_mb("VmHWM")
  report(list(seconds = used[["elapsed"]], cpu = used[["user.self"]] + used[["sys.self"]],
              peak_mb = peak, train_mb = peak - rss_before, faults = faults))
}

report <- function(fields) {
  cat("RESULT", paste0(names(fields), "=", vapply(fields, format, "", digits = 6)), "\n")
}

# Heap allocations per batch, read from the preloaded counting shim (tools/malloc_count.c):
# `train(epochs)` runs a whole fit; the difference between `epochs` and twice as many epochs
# leaves out everything a fit does once, so what remains is `epochs` epochs' worth of batches.
allocations_per_batch <- function(train, epochs, batches_per_epoch) {
  shim <- Sys.getenv("BENCH_MALLOC_SHIM")
  if (!nzchar(shim)) stop("set BENCH_MALLOC_SHIM and preload the shim it names", call. = FALSE)
  dyn.load(shim)
  # A full collection first, so that R's own heap is in the same state at every reading.
  totals <- function() {
    gc(full = TRUE)
    .C("malloc_count_read", totals = double(2))$totals
  }
  # The first fit of a process also pays for one-time set-up (lazy loading, caches in R and
  # the BLAS); a warm-up fit keeps that out of the difference below.
  train(epochs)
  start <- totals()
  train(epochs)
  middle <- totals()
  train(2L * epochs)
  end <- totals()
  per_batch <- ((end - middle) - (middle - start)) / (epochs * batches_per_epoch)
  report(list(allocs_per_batch = per_batch[[1]], bytes_per_batch = per_batch[[2]]))
}
