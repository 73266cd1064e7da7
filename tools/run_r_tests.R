# Runs the testthat suite against the installed package and writes "passed failed" (counted by
# test block) to the file named on the command line.
args <- commandArgs(trailingOnly = TRUE)
counts_file <- args[[1]]
suppressPackageStartupMessages(library(testthat))
# Snapshot tests (tests/testthat/_snaps) run only off CRAN. On CI (CI=true) a missing or
# changed snapshot fails instead of being written, so snapshots must be committed.
if (!nzchar(Sys.getenv("NOT_CRAN"))) Sys.setenv(NOT_CRAN = "true")
# The progress reporter stops the whole run after ten failures; every block must be counted.
options(testthat.progress.max_fails = Inf)

results <- test_dir("tests/testthat", package = "tessarok", load_package = "installed",
                    reporter = ProgressReporter$new(show_praise = FALSE),
                    stop_on_failure = FALSE, stop_on_warning = FALSE)
table <- as.data.frame(results)
failed_blocks <- table$failed > 0 | table$error
skipped_blocks <- table$skipped & !failed_blocks
passed <- sum(!failed_blocks & !skipped_blocks)
failed <- sum(failed_blocks)
writeLines(paste(passed, failed), counts_file)
