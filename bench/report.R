# The printed output of the suite: a header that says where and how it ran, a table per
# workload, and the allocation table. Sourced by bench/run.R.

load_average <- function() {
  paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")
}

print_header <- function(reps, thread_counts, versions) {
  commit <- suppressWarnings(system2("git", c("rev-parse", "--short", "HEAD"), stdout = TRUE,
                                     stderr = FALSE))
  unset_here <- python_unset_variables[nzchar(Sys.getenv(python_unset_variables))]
  python_environment <- if (length(unset_here)) {
    paste("with", paste(unset_here, collapse = " and "), "unset")
  } else {
    "in the same environment (OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE are not set)"
  }
  cat("tessarok speed benchmarks,", format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"), "\n")
  cat(sprintf("machine: %d cores, load average %s; others may be compiling and testing here,",
              parallel::detectCores(), load_average()),
      "so only ratios within one workload's interleaved runs count\n")
  cat(sprintf("tessarok at commit %s; BLAS: %s\n", if (length(commit)) commit else "?",
              La_library()))
  cat(sprintf("python3: torch %s, scikit-learn %s, numpy %s; %s\n", versions[["torch"]],
              versions[["sklearn"]], versions[["numpy"]], R.version.string))
  cat(sprintf("%d repetition(s), BLAS threads %s; Python contenders run %s\n", reps,
              paste(thread_counts, collapse = " and "), python_environment))
  cat("x bound = fastest run / fastest run of the float64 matrix products alone,",
      "at the same thread count\n")
  cat("cpu s = median CPU time of all the process's threads during the call",
      "(below the wall time: it waited for a core)\n")
  cat("peak MB = the process's peak resident set; +MB in run = what the timed call added to it\n")
  cat(paste(contender_notes, collapse = "\n"), "\n")
}

# One row per contender and thread count: the fastest and the median run, the time as a
# multiple of the float64 bound at the same thread count, and the medians across repetitions of
# CPU time, memory and page faults.
summarise_runs <- function(runs, ids) {
  rows <- list()
  for (id in ids) {
    for (threads in sort(unique(runs$threads[runs$id == id]))) {
      mine <- runs[runs$id == id & runs$threads == threads, ]
      ok <- mine[!is.na(mine$seconds), ]
      rows[[length(rows) + 1L]] <- data.frame(
        id = id, threads = threads, runs = nrow(mine), ok = nrow(ok),
        min = if (nrow(ok)) min(ok$seconds) else NA_real_,
        median = if (nrow(ok)) stats::median(ok$seconds) else NA_real_,
        cpu = median_or_na(ok$cpu), peak_mb = median_or_na(ok$peak_mb),
        run_mb = median_or_na(ok$train_mb), faults = median_or_na(ok$faults),
        error = if (nrow(ok) < nrow(mine)) mine$error[is.na(mine$seconds)][[1]] else "")
    }
  }
  table <- do.call(rbind, rows)
  bound <- table[table$id == "bound64", c("threads", "min")]
  table$x_bound <- table$min / bound$min[match(table$threads, bound$threads)]
  table
}

median_or_na <- function(values) if (length(values)) stats::median(values) else NA_real_

format_number <- function(values, digits) {
  ifelse(is.na(values), "-", formatC(values, format = "f", digits = digits, big.mark = " "))
}

print_workload_table <- function(w, table, load_before, load_after, minutes) {
  cat(sprintf("\n== %s\n", describe_workload(w)))
  cat(sprintf("   fresh process per run; load average %s -> %s; %.1f min\n", load_before,
              load_after, minutes))
  is_bound <- table$id %in% c("bound64", "bound32")
  shown <- data.frame(
    contender = vapply(table$id, function(id) contenders[[id]]$label, ""),
    threads = ifelse(vapply(table$id, function(id) contenders[[id]]$blas, TRUE),
                     as.character(table$threads), "-"),
    `min s` = format_number(table$min, 3), `median s` = format_number(table$median, 3),
    `x bound` = format_number(table$x_bound, 2),
    `cpu s` = ifelse(is_bound, "", format_number(table$cpu, 3)),
    `peak MB` = ifelse(is_bound, "", format_number(table$peak_mb, 0)),
    `+MB in run` = ifelse(is_bound, "", format_number(table$run_mb, 0)),
    `faults k` = ifelse(is_bound, "", format_number(table$faults / 1000, 1)),
    ok = sprintf("%d/%d", table$ok, table$runs),
    check.names = FALSE, stringsAsFactors = FALSE)
  print(shown, row.names = FALSE, right = FALSE)
  failed <- table[nzchar(table$error), ]
  for (i in seq_len(nrow(failed))) {
    cat(sprintf("   %s at %d thread(s) failed: %s\n", contenders[[failed$id[i]]]$label,
                failed$threads[i], paste(failed$error[[i]], collapse = " | ")))
  }
  if (!is.null(w$one_thread)) cat(sprintf("   one thread only: %s\n", w$one_thread))
  for (id in names(w$skipped)) {
    cat(sprintf("   not run: %s (%s)\n", contenders[[id]]$label, w$skipped[[id]]))
  }
}

print_allocation_table <- function(counts) {
  if (!nrow(counts)) return(invisible())
  cat("\n== Heap allocations per training batch (malloc-counting shim, one thread;",
      "a fit of 2N epochs minus one of N)\n")
  shown <- data.frame(
    workload = counts$workload,
    contender = vapply(counts$id, function(id) contenders[[id]]$label, ""),
    `N epochs` = counts$epochs,
    `allocations / batch` = format_number(counts$allocs_per_batch, 1),
    `KB / batch` = format_number(counts$bytes_per_batch / 1024, 1),
    check.names = FALSE, stringsAsFactors = FALSE)
  print(shown, row.names = FALSE, right = FALSE)
}
