# The speed benchmark suite. For every workload of bench/workloads.R it runs each contender in a
# fresh process per repetition, the contenders interleaved within a repetition so that a burst of
# load from elsewhere hits all of them alike, at each BLAS thread count; then prints the fastest
# and median time, the time as a multiple of the BLAS bound, and peak memory. Training workloads
# end with a count of heap allocations per batch. Prints tables; asserts nothing.
#
# Usage (from anywhere): Rscript bench/run.R [--reps=3] [--only=small,wide_b256] [--threads=1,2]
#   --only takes workload names or groups (small, medium, wide, predict); empty means all.
# `make bench` installs the contenders and this worktree's tessarok first (see the Makefile);
# tessarok, RSNNS and nnet are loaded from build/bench-lib before the usual libraries.

options(width = 200)
script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
setwd(normalizePath(file.path(dirname(script), "..")))
for (part in c("workloads.R", "contenders.R", "data.R", "report.R")) source(file.path("bench", part))

option_value <- function(name, default) {
  given <- grep(paste0("^--", name, "="), commandArgs(trailingOnly = TRUE), value = TRUE)
  if (length(given)) sub(paste0("^--", name, "="), "", given[[length(given)]]) else default
}
split_list <- function(text) strsplit(text, ",", fixed = TRUE)[[1]]

reps <- as.integer(option_value("reps", "3"))
thread_counts <- as.integer(split_list(option_value("threads", "1,2")))
only <- split_list(option_value("only", ""))
if (is.na(reps) || reps < 1L) stop("--reps must be a positive whole number", call. = FALSE)
if (anyNA(thread_counts) || any(thread_counts < 1L)) {
  stop("--threads must list positive whole numbers, e.g. --threads=1,2", call. = FALSE)
}
selected <- Filter(function(w) !length(only) || w$name %in% only || w$group %in% only, workloads)
unknown <- setdiff(only, c(vapply(workloads, `[[`, "", "name"), vapply(workloads, `[[`, "", "group")))
if (length(unknown)) {
  stop("unknown workload(s): ", paste(unknown, collapse = ", "), "; choose from ",
       paste(vapply(workloads, `[[`, "", "name"), collapse = ", "), call. = FALSE)
}

# The bound program and the allocation counter are built here, from their sources, whenever
# they are missing or older than the source.
build_tool <- function(target, source, flags) {
  if (file.exists(target) && file.mtime(target) >= file.mtime(source)) return(invisible())
  dir.create(dirname(target), recursive = TRUE, showWarnings = FALSE)
  status <- system2("cc", c("-O2", "-o", target, source, flags))
  if (status != 0) stop("could not compile ", source, call. = FALSE)
}
build_tool(bench_paths$gemm_bound, "bench/gemm_bound.c", "-lblas")
build_tool(bench_paths$malloc_shim, "tools/malloc_count.c", c("-shared", "-fPIC"))

# Which contenders this machine has; the others are reported as not run.
r_has <- function(package) {
  code <- sprintf("quit(status = !requireNamespace('%s', quietly = TRUE))", package)
  system2("env", c(paste0("R_LIBS=", bench_paths$lib), "Rscript", "--vanilla", "-e",
                   shQuote(code)), stdout = FALSE, stderr = FALSE) == 0
}
python_version_of <- function(module) {
  code <- sprintf("import %s; print(%s.__version__)", module, module)
  version <- suppressWarnings(system2(bench_paths$python, c("-c", shQuote(code)), stdout = TRUE,
                                      stderr = FALSE))
  if (!is.null(attr(version, "status")) || !length(version)) NA_character_ else version[[1]]
}
versions <- c(torch = python_version_of("torch"), sklearn = python_version_of("sklearn"),
              numpy = python_version_of("numpy"))
missing_reason <- c(
  tessarok_native = if (!r_has("tessarok")) "tessarok is not installed in build/bench-lib",
  tessarok_api = if (!r_has("tessarok")) "tessarok is not installed in build/bench-lib",
  torch64 = if (is.na(versions[["torch"]])) "PyTorch is not installed for /usr/bin/python3",
  torch32 = if (is.na(versions[["torch"]])) "PyTorch is not installed for /usr/bin/python3",
  sklearn = if (is.na(versions[["sklearn"]])) "scikit-learn is not installed for /usr/bin/python3",
  rsnns = if (!r_has("RSNNS")) "RSNNS is not installed",
  nnet = if (!r_has("nnet")) "nnet is not installed"
)

load_average <- function() paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")
git_commit <- suppressWarnings(system2("git", c("rev-parse", "--short", "HEAD"), stdout = TRUE,
                                       stderr = FALSE))
unset_here <- python_unset_variables[nzchar(Sys.getenv(python_unset_variables))]

cat("tessarok speed benchmarks,", format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"), "\n")
cat(sprintf("machine: %d cores, load average %s (others may be compiling and testing: only ratios within one workload's interleaved runs count)\n",
            parallel::detectCores(), load_average()))
cat(sprintf("tessarok at commit %s; BLAS: %s\n", if (length(git_commit)) git_commit else "?",
            La_library()))
cat(sprintf("python3: torch %s, scikit-learn %s, numpy %s; R: %s\n", versions[["torch"]],
            versions[["sklearn"]], versions[["numpy"]], R.version.string))
cat(sprintf("%d repetition(s), BLAS threads %s; Python contenders run %s\n", reps,
            paste(thread_counts, collapse = " and "),
            if (length(unset_here)) paste("with", paste(unset_here, collapse = " and "), "unset")
            else "in the same environment (OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE are not set)"))
cat("x bound = fastest run / fastest run of the float64 matrix products alone at the same thread count\n")
cat("peak MB = the process's peak resident set; +MB in run = what the timed call added to it\n")
cat(paste(contender_notes, collapse = "\n"), "\n")

threads_for <- function(id, w) {
  if (contenders[[id]]$sweep && is.null(w$one_thread)) thread_counts else thread_counts[[1]]
}

time_workload <- function(w, ids) {
  records <- list()
  for (rep in seq_len(reps)) {
    for (id in ids) {
      for (threads in threads_for(id, w)) {
        message(sprintf("[bench] %s rep %d/%d: %s, %d thread(s)", w$name, rep, reps, id, threads))
        result <- run_child(child_command(id, w, threads))
        records[[length(records) + 1L]] <- data.frame(
          id = id, threads = threads, rep = rep,
          seconds = if (length(result)) result[["seconds"]] else NA_real_,
          peak_mb = if ("peak_mb" %in% names(result)) result[["peak_mb"]] else NA_real_,
          train_mb = if ("train_mb" %in% names(result)) result[["train_mb"]] else NA_real_,
          faults = if ("faults" %in% names(result)) result[["faults"]] else NA_real_,
          error = paste(attr(result, "error"), collapse = " | "))
      }
    }
  }
  do.call(rbind, records)
}

# The shim must be preloaded by absolute path, so that the child's dyn.load or ctypes finds
# the copy already in the process.
count_allocations <- function(w, ids) {
  shim <- normalizePath(bench_paths$malloc_shim)
  rows <- list()
  for (id in intersect(c("tessarok_native", "torch64"), ids)) {
    message(sprintf("[bench] %s: allocation count, %s", w$name, id))
    command <- child_command(id, w, 1L,
                             extra_env = c(paste0("LD_PRELOAD=", shim), paste0("BENCH_MALLOC_SHIM=", shim)),
                             extra_args = c(alloc_epochs = w$alloc_epochs))
    result <- run_child(command)
    if (!length(result)) {
      message("[bench] allocation count failed: ", paste(attr(result, "error"), collapse = " | "))
      next
    }
    rows[[length(rows) + 1L]] <- data.frame(
      workload = w$name, id = id, epochs = w$alloc_epochs,
      allocs_per_batch = result[["allocs_per_batch"]], bytes_per_batch = result[["bytes_per_batch"]])
  }
  do.call(rbind, rows)
}

allocation_counts <- data.frame()
started_all <- Sys.time()
for (w in selected) {
  ensure_data_set(w$data)
  unavailable <- unlist(missing_reason[intersect(w$contenders, names(missing_reason))])
  w$skipped <- c(w$skipped, unavailable)
  ids <- c(setdiff(w$contenders, names(unavailable)), "bound64", "bound32")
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
