# Turns the raw runs of a workload into the printed tables. Sourced by bench/run.R.

# One row per contender and thread count: the fastest and the median run, the time as a
# multiple of the float64 bound at the same thread count, and memory and page faults of the
# median run's kind (medians across repetitions).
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
        peak_mb = median_or_na(ok$peak_mb), run_mb = median_or_na(ok$train_mb),
        faults = median_or_na(ok$faults),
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
