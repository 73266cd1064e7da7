# Crash fuzzer for the two registered routines.
#
# Starts from one valid argument list per routine, replaces single arguments or list elements
# by junk (every R type, reshaped matrices, NA/NaN/Inf, huge and negative numbers) and runs the
# calls in batches in a child R process. A child that dies before writing DONE crashed at the
# case it last announced; that case is saved for replay and the run resumes after it.
#
# Usage: Rscript tools/fuzz_native.R [cases per routine] [seed]
args <- commandArgs(trailingOnly = TRUE)
n_cases <- if (length(args) >= 1) as.integer(args[[1]]) else 500L
seed <- if (length(args) >= 2) as.integer(args[[2]]) else 1L
out_dir <- file.path("build", "fuzz")
dir.create(out_dir, recursive = TRUE, showWarnings = FALSE)
set.seed(seed)

# A private installation of the working tree, so that a concurrent reinstall of the package
# cannot make a child fail to load it (which would look like a crash).
lib <- normalizePath(file.path(out_dir, "lib"), mustWork = FALSE)
source_copy <- file.path(tempdir(), "tessarok")
dir.create(lib, showWarnings = FALSE)
dir.create(source_copy)
file.copy(c("DESCRIPTION", "NAMESPACE", "R", "src", "LICENSE"), source_copy, recursive = TRUE)
unlink(list.files(file.path(source_copy, "src"), pattern = "\\.(o|so)$", recursive = TRUE,
                  full.names = TRUE))
status <- system2(file.path(R.home("bin"), "R"),
                  c("CMD", "INSTALL", "--no-test-load", "-l", shQuote(lib), shQuote(source_copy)),
                  stdout = file.path(out_dir, "install.log"), stderr = file.path(out_dir, "install.log"),
                  env = "MAKEFLAGS=-j2")
if (status != 0) stop("installing the package for fuzzing failed; see ", out_dir, "/install.log")

col <- function(v) matrix(as.numeric(v), ncol = 1)
valid_model <- function() {
  list(weights = list(matrix(rnorm(12), 4, 3), matrix(rnorm(6), 3, 2)),
       biases = list(col(rnorm(3)), col(rnorm(2))),
       gamma = list(col(1:3)), beta = list(col(rnorm(3))), running_mean = list(col(rnorm(3))),
       running_var = list(col(runif(3))), residual_weights = list(matrix(rnorm(12), 4, 3)),
       residual_biases = list(col(rnorm(3))), gate_weights = list(matrix(rnorm(9), 3, 3)),
       gate_biases = list(col(rnorm(3))), interaction_weights = col(rnorm(4)),
       interaction_biases = col(rnorm(4)), proj_weights = matrix(numeric(0), 0, 0),
       proj_biases = col(numeric(0)), group_weights = list(matrix(rnorm(6), 3, 2)))
}
x <- matrix(rnorm(80), 20, 4)
m <- valid_model()
predict_args <- c(list(x), unname(m[1:14]), list(2L, TRUE, TRUE, TRUE, TRUE, 0L,
                  matrix(0, 20, 2), m$group_weights, list(sample(-1:2, 20, TRUE))))
stopifnot(length(predict_args) == 24L)
train_args <- list(x, matrix(rnorm(20)), c(5L, 3L), 0L, 1L, 2L, 8L, 0.01, 0.2, TRUE, 2L, 0, 1L,
                   TRUE, TRUE, c(0.1, 0.1), TRUE, TRUE, 0L, 0.5, "cosine", 1L, FALSE, 0L,
                   numeric(0), numeric(0), matrix(numeric(0), 0, 0), list(sample(0:2, 20, TRUE)),
                   3L, 0.1, integer(0), runif(20))

junk_values <- list(NULL, NA, NA_integer_, NA_real_, NaN, Inf, -Inf, 1e308, -1e308,
                    .Machine$integer.max, -.Machine$integer.max, 0L, -1L, 1e10, 2.7, TRUE,
                    "a", c("a", "b"), 1i, as.raw(1), list(), list(1, "a"), integer(0),
                    numeric(0), matrix(numeric(0), 0, 0), matrix(numeric(0), 0, 5),
                    matrix(1, 1, 1), matrix(NA_real_, 20, 4), matrix(1:60, 20, 3),
                    array(1, c(2, 2, 2)), factor(c("a", "b")), data.frame(a = 1:3),
                    function() 1, new.env(), 1:1000, rep(-5L, 20), rep(1e9, 20),
                    matrix("a", 4, 3), list(matrix(1, 2, 2)), list(NULL))

mutate <- function(base) {
  a <- base
  for (k in seq_len(sample(1:2, 1))) {
    i <- sample(seq_along(a), 1)
    if (is.list(a[[i]]) && length(a[[i]]) > 0 && runif(1) < 0.5) {
      j <- sample(seq_along(a[[i]]), 1)
      a[[i]][j] <- list(sample(junk_values, 1)[[1]])
    } else if (is.matrix(a[[i]]) && length(a[[i]]) > 1 && runif(1) < 0.3) {
      dim(a[[i]]) <- rev(dim(a[[i]]))
    } else {
      a[i] <- list(sample(junk_values, 1)[[1]])
    }
  }
  a
}

run_batch <- function(routine, cases, start) {
  cases_file <- file.path(out_dir, "cases.rds")
  progress_file <- file.path(out_dir, "progress.txt")
  saveRDS(list(routine = routine, cases = cases), cases_file)
  child <- file.path(out_dir, "child.R")
  writeLines(c(
    sprintf("suppressPackageStartupMessages(library(tessarok, lib.loc = '%s'))", lib),
    sprintf("job <- readRDS('%s')", cases_file),
    "fn <- get(job$routine, envir = asNamespace('tessarok'))",
    sprintf("progress <- file('%s', 'w')", progress_file),
    sprintf("for (i in seq(%d, length(job$cases))) {", start),
    "  cat(i, '\\n', file = progress); flush(progress)",
    "  before <- serialize(job$cases[[i]], NULL)",
    "  setTimeLimit(elapsed = 20, transient = TRUE)",
    "  r <- tryCatch(suppressWarnings(do.call(.Call, c(list(fn), job$cases[[i]]))), error = function(e) NULL)",
    "  setTimeLimit()",
    "  if (!identical(before, serialize(job$cases[[i]], NULL))) cat('MODIFIED', i, '\\n', file = progress)",
    "}",
    "cat('DONE\\n', file = progress); close(progress)"), child)
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", child),
          stdout = file.path(out_dir, "child.log"), stderr = file.path(out_dir, "child.log"),
          timeout = 600)
  if (file.exists(progress_file)) readLines(progress_file) else as.character(start)
}

crashes <- 0L
for (routine in c("_tessarok_tessarok_predict_cpp", "_tessarok_tessarok_train_cpp")) {
  base <- if (grepl("predict", routine)) predict_args else train_args
  cases <- replicate(n_cases, mutate(base), simplify = FALSE)
  start <- 1L
  repeat {
    lines <- run_batch(routine, cases, start)
    modified <- grep("MODIFIED", lines, value = TRUE)
    if (length(modified)) cat(routine, ": arguments modified in case(s)", modified, "\n")
    if (tail(lines, 1) == "DONE") break
    last <- as.integer(tail(lines, 1))
    crashes <- crashes + 1L
    saveRDS(cases[[last]], file.path(out_dir, sprintf("crash_%s_%d.rds", routine, last)))
    cat(routine, ": crash at case", last, "\n")
    start <- last + 1L
    if (start > length(cases)) break
  }
  cat(routine, ":", n_cases, "cases run\n")
}
cat("crashes:", crashes, "\n")
