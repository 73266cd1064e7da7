# The speed benchmark suite. For every workload of bench/workloads.R it runs each contender in a
# fresh process per repetition, the contenders interleaved within a repetition so that a burst of
# load from elsewhere hits all of them alike, at each BLAS thread count; then prints the fastest
# and median time, the time as a multiple of the BLAS bound, and peak memory. Training workloads
# end with a count of heap allocations per batch. Prints tables; asserts nothing.
#
# Usage (from anywhere): Rscript bench/run.R [--reps=3] [--only=small,wide_b256] [--threads=1,2]
#   --only takes workload names or groups (small, medium, wide, predict); empty means all.
# `make bench` installs the contenders and this tree's tessarok first (see the Makefile);
# tessarok, RSNNS and nnet are loaded from build/bench-lib before the usual libraries.
# Progress goes to stderr, the tables to stdout.
options(width = 200)
script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
setwd(normalizePath(file.path(dirname(script), "..")))
for (part in c("workloads.R", "contenders.R", "data.R", "report.R")) {
  source(file.path("bench", part))
}

option_value <- function(name, default) {
  given <- grep(paste0("^--", name, "="), commandArgs(trailingOnly = TRUE), value = TRUE)
  if (length(given)) sub(paste0("^--", name, "="), "", given[[length(given)]]) else default
}
split_list <- function(text) strsplit(text, ",", fixed = TRUE)[[1]]

reps <- as.integer(option_value("reps", "3"))
thread_counts <- as.integer(split_list(option_value("threads", "1,2")))
only <- split_list(option_value("only", ""))
if (is.na(reps) || reps < 1L) stop("--reps must be a positive whole number", call. = FALSE)
if (!length(thread_counts) || anyNA(thread_counts) || any(thread_counts < 1L)) {
  stop("--threads must list positive whole numbers, e.g. --threads=1,2", call. = FALSE)
}
names_and_groups <- unique(unlist(lapply(workloads, `[`, c("name", "group"))))
if (length(setdiff(only, names_and_groups))) {
  stop("unknown workload(s) in --only: ", paste(setdiff(only, names_and_groups), collapse = ", "),
       "; choose from ", paste(names_and_groups, collapse = ", "), call. = FALSE)
}
selected <- Filter(function(w) !length(only) || any(c(w$name, w$group) %in% only), workloads)

# The bound program and the allocation counter are built from their sources whenever they are
# missing or older than the source.
build_tool <- function(target, source, flags) {
  if (file.exists(target) && file.mtime(target) >= file.mtime(source)) return(invisible())
  dir.create(dirname(target), recursive = TRUE, showWarnings = FALSE)
  if (system2("cc", c("-O2", "-o", target, source, flags)) != 0) {
    stop("could not compile ", source, call. = FALSE)
  }
}
build_tool(bench_paths$gemm_bound, "bench/gemm_bound.c", "-lblas")
build_tool(bench_paths$malloc_shim, "tools/malloc_count.c", c("-shared", "-fPIC"))

versions <- python_versions()
unavailable <- unavailable_contenders(versions)
print_header(reps, thread_counts, versions)

threads_for <- function(id, w) {
  if (contenders[[id]]$sweep && is.null(w$one_thread)) thread_counts else thread_counts[[1]]
}

field_or_na <- function(result, name) if (name %in% names(result)) result[[name]] else NA_real_

time_workload <- function(w, ids) {
  records <- list()
  for (rep in seq_len(reps)) {
    for (id in ids) {
      for (threads in threads_for(id, w)) {
        message(sprintf("[bench] %s rep %d/%d: %s, %d thread(s)", w$name, rep, reps, id, threads))
        result <- run_child(child_command(id, w, threads))
        records[[length(records) + 1L]] <- data.frame(
          id = id, threads = threads, rep = rep,
          seconds = field_or_na(result, "seconds"), cpu = field_or_na(result, "cpu"),
          peak_mb = field_or_na(result, "peak_mb"), train_mb = field_or_na(result, "train_mb"),
          faults = field_or_na(result, "faults"),
          error = paste(attr(result, "error"), collapse = " | "))
      }
    }
  }
  do.call(rbind, records)
}

# One more run of tessarok and of PyTorch float64 with the counting shim preloaded, by absolute
# path so that the child's dyn.load or ctypes finds the copy already in the process.
count_allocations <- function(w, ids) {
  shim <- normalizePath(bench_paths$malloc_shim)
  rows <- list()
  for (id in intersect(c("tessarok_native", "torch64"), ids)) {
    message(sprintf("[bench] %s: allocation count, %s", w$name, id))
    result <- run_child(child_command(
      id, w, 1L, extra_env = c(paste0("LD_PRELOAD=", shim), paste0("BENCH_MALLOC_SHIM=", shim)),
      extra_args = c(alloc_epochs = w$alloc_epochs)))
    if (!length(result)) {
      message("[bench] allocation count failed: ", paste(attr(result, "error"), collapse = " | "))
      next
    }
    rows[[length(rows) + 1L]] <- data.frame(
      workload = w$name, id = id, epochs = w$alloc_epochs,
      allocs_per_batch = result[["allocs_per_batch"]],
      bytes_per_batch = result[["bytes_per_batch"]])
  }
  do.call(rbind, rows)
}

allocation_counts <- data.frame()
started_all <- Sys.time()
for (w in selected) {
  ensure_data_set(w$data)
  missing_here <- unavailable[intersect(w$contenders, names(unavailable))]
  w$skipped <- c(w$skipped, missing_here)
  ids <- c(setdiff(w$contenders, names(missing_here)), "bound64", "bound32")
  load_before <- load_average()
  started <- Sys.time()
  runs <- time_workload(w, ids)
  print_workload_table(w, summarise_runs(runs, ids), load_before, load_average(),
                       as.numeric(difftime(Sys.time(), started, units = "mins")))
  if (w$task == "train") allocation_counts <- rbind(allocation_counts, count_allocations(w, ids))
}
print_allocation_table(allocation_counts)
cat(sprintf("\nfinished %s after %.1f min; load average %s\n",
            format(Sys.time(), "%H:%M UTC", tz = "UTC"),
            as.numeric(difftime(Sys.time(), started_all, units = "mins")), load_average()))
