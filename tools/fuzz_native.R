# Crash fuzzer for the two registered routines.
#
# Starts from one valid argument list per routine. Every integer slot first receives each huge
# number in turn (1e9, 2^31 - 1, 3e9, as integers where R has them and as doubles), and a few
# cases combine tall data with wide layers; then random cases replace single arguments or list
# elements by junk (every R type, reshaped matrices, NA/NaN/Inf, huge and negative numbers, tall
# and wide matrices). The calls run in batches in a child R process whose address space is
# limited, so that an allocation the size checks missed fails inside the child (and is counted)
# instead of taking the machine. A child that dies before writing DONE crashed at the case it last
# announced; that case is saved for replay and the run resumes after it.
#
# Reports, per routine, the calls made, crashes, hangs, allocation failures (std::bad_alloc,
# "cannot allocate", Armadillo's "requested size is too large": a size the checks should have
# refused) and calls that modified their arguments; exits with status 1 when any of these is
# not 0.
#
# Usage: Rscript tools/fuzz_native.R [cases per routine] [seed]
args <- commandArgs(trailingOnly = TRUE)
n_cases <- if (length(args) >= 1) as.integer(args[[1]]) else 500L
seed <- if (length(args) >= 2) as.integer(args[[2]]) else 1L
out_dir <- file.path("build", "fuzz")
dir.create(out_dir, recursive = TRUE, showWarnings = FALSE)
started <- Sys.time()
set.seed(seed)

# Each child may map 4 GiB: room for R, the package and every call the checks accept (native
# training takes at most half of the limit), far less than the machine has.
child_address_space_kb <- 4 * 1024^2
# A batch that runs this long without finishing is a hang: training never polls for interrupts,
# so R's own time limits cannot stop a native call.
batch_timeout_seconds <- 600
# Failed allocations, and Armadillo's refusal of a matrix past 2^32 entries: either means a
# size the checks should have refused.
allocation_failure <- "bad_alloc|cannot allocate|out of memory|memory exhausted|requested size is too large"

# A private installation of the working tree, so that a concurrent reinstall of the package
# cannot make a child fail to load it (which would look like a crash). It is rebuilt only when
# the sources changed since the last one.
install_working_tree <- function() {
  lib <- normalizePath(file.path(out_dir, "lib"), mustWork = FALSE)
  sources <- c("DESCRIPTION", "NAMESPACE",
               list.files(c("R", "src"), recursive = TRUE, full.names = TRUE))
  sources <- sources[!grepl("\\.(o|so)$", sources)]
  fingerprint <- paste(tools::md5sum(sources), collapse = "")
  stamp <- file.path(lib, "tessarok", "fuzz-sources.md5")
  if (file.exists(stamp) && identical(readLines(stamp), fingerprint)) return(lib)

  source_copy <- file.path(tempfile("fuzz-source"), "tessarok")
  dir.create(lib, showWarnings = FALSE)
  dir.create(source_copy, recursive = TRUE)
  file.copy(c("DESCRIPTION", "NAMESPACE", "R", "src", "LICENSE"), source_copy, recursive = TRUE)
  unlink(list.files(file.path(source_copy, "src"), pattern = "\\.(o|so)$", recursive = TRUE,
                    full.names = TRUE))
  log <- file.path(out_dir, "install.log")
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "INSTALL", "--no-test-load", "-l", shQuote(lib), shQuote(source_copy)),
                    stdout = log, stderr = log, env = "MAKEFLAGS=-j2")
  if (status != 0) stop("installing the package for fuzzing failed; see ", log)
  writeLines(fingerprint, stamp)
  lib
}
lib <- install_working_tree()

# The valid prediction case: a small network trained with every switch on and one grouping
# factor, so that every element of the model list holds values, and its arguments laid out by
# the package's own predict_arguments(), as every prediction of the package lays them out.
tessarok_ns <- loadNamespace("tessarok", lib.loc = lib)
x <- matrix(rnorm(80), 20, 4)
groups <- list(sample(0:2, 20, TRUE))
m <- suppressWarnings(tessarok_ns$train_native(
  x, diag(2)[sample(1:2, 20, TRUE), ], hidden_sizes = 3L,
  output_code = tessarok_ns$output_codes[["softmax"]], epochs = 1L, residual = TRUE,
  gates = TRUE, interaction = TRUE, batch_norm = TRUE, group_index = groups,
  group_levels = 3L, group_penalties = 0.1))[tessarok_ns$model_list_names]
predict_args <- tessarok_ns$predict_arguments(
  m, x, list(output_code = tessarok_ns$output_codes[["softmax"]], residual = TRUE, gates = TRUE,
             interaction = TRUE, batch_norm = TRUE, projection_dim = 0L),
  offset = matrix(0, 20, 2), group_index = list(sample(-1:2, 20, TRUE)))
train_args <- list(x, matrix(rnorm(20)), c(5L, 3L), 0L, 1L, 2L, 8L, 0.01, 0.2, TRUE, 2L, 0, 1L,
                   TRUE, TRUE, c(0.1, 0.1), TRUE, TRUE, 0L, 0.5, "cosine", 1L, FALSE, 0L,
                   numeric(0), numeric(0), matrix(numeric(0), 0, 0), list(sample(0:2, 20, TRUE)),
                   3L, 0.1, integer(0), runif(20))

huge_values <- list(1e9, 1000000000L, 2^31 - 1, .Machine$integer.max, 3e9)
junk_values <- c(huge_values, list(
  NULL, NA, NA_integer_, NA_real_, NaN, Inf, -Inf, 1e308, -1e308, -.Machine$integer.max, 0L,
  -1L, 1e10, 2.7, TRUE, "a", c("a", "b"), 1i, as.raw(1), list(), list(1, "a"), integer(0),
  numeric(0), matrix(numeric(0), 0, 0), matrix(numeric(0), 0, 5), matrix(1, 1, 1),
  matrix(NA_real_, 20, 4), matrix(1:60, 20, 3), array(1, c(2, 2, 2)), factor(c("a", "b")),
  data.frame(a = 1:3), function() 1, new.env(), 1:1000, rep(-5L, 20), rep(1e9, 20),
  c(5L, 1000000000L), c(.Machine$integer.max, 3L), matrix(0, 1e5, 4), matrix(0, 4, 1e5),
  matrix(0, 1e6, 1), matrix("a", 4, 3), list(matrix(1, 2, 2)), list(NULL)))

# Every huge value in every integer slot: the slot replaced whole, an integer vector's first
# entry, and the first entry of an integer vector inside a list (group levels of rows).
huge_cases <- function(base) {
  cases <- list()
  add <- function(a) cases[[length(cases) + 1L]] <<- a
  for (i in seq_along(base)) {
    slot <- base[[i]]
    if (is.list(slot)) {
      for (j in seq_along(slot)) {
        if (!is.integer(slot[[j]])) next
        for (value in huge_values) {
          a <- base
          a[[i]][j] <- list(replace(slot[[j]], 1L, value))
          add(a)
        }
      }
    } else if (is.integer(slot)) {
      for (value in huge_values) {
        a <- base
        a[i] <- list(value)
        add(a)
        if (length(slot) > 1L) {
          a[[i]] <- replace(slot, 1L, value)
          add(a)
        }
      }
    }
  }
  cases
}

# Modest buffers whose products are not: a million rows through a layer of 1e5 units, and
# 1e5 training rows with a hidden layer of 1e4 units (its gate alone has 1e8 parameters).
huge_dim_cases <- function(routine) {
  if (routine == "predict") {
    tall <- predict_args
    tall[[1]] <- matrix(0, 1e6, 4)
    wide <- tall
    wide[[2]][[1]] <- matrix(0, 4, 1e5)
    return(list(tall, wide))
  }
  wide <- train_args
  n <- 1e5
  wide[[1]] <- matrix(0, n, 4)
  wide[[2]] <- matrix(0, n, 1)
  wide[[3]] <- 10000L
  wide[[16]] <- 0.1
  wide[[28]] <- list(sample(0:2, n, TRUE))
  wide[[32]] <- runif(n)
  unvalidated <- wide
  unvalidated[[9]] <- 0
  list(wide, unvalidated)
}

mutate <- function(base) {
  a <- base
  for (k in seq_len(sample(1:2, 1))) {
    i <- sample(seq_along(a), 1)
    # A data frame from an earlier mutation is replaced whole: its columns must share a length.
    if (is.list(a[[i]]) && !is.data.frame(a[[i]]) && length(a[[i]]) > 0 && runif(1) < 0.5) {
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

# Runs cases[start..] in one limited child. The progress file gets the case number before each
# call, then one outcome line per call ("<i> ok", "<i> error", "<i> alloc <message>") and
# "MODIFIED <i>" when a call changed its arguments; DONE at the end.
run_batch <- function(routine, cases, start) {
  cases_file <- normalizePath(file.path(out_dir, "cases.rds"), mustWork = FALSE)
  progress_file <- normalizePath(file.path(out_dir, "progress.txt"), mustWork = FALSE)
  unlink(progress_file)
  saveRDS(list(routine = routine, cases = cases), cases_file)
  child <- file.path(out_dir, "child.R")
  writeLines(c(
    sprintf("suppressPackageStartupMessages(library(tessarok, lib.loc = '%s'))", lib),
    sprintf("job <- readRDS('%s')", cases_file),
    "fn <- get(job$routine, envir = asNamespace('tessarok'))",
    sprintf("progress <- file('%s', 'w')", progress_file),
    "say <- function(...) { cat(..., '\\n', file = progress); flush(progress) }",
    sprintf("for (i in seq(%d, length(job$cases))) {", start),
    "  say(i)",
    "  before <- serialize(job$cases[[i]], NULL)",
    "  outcome <- tryCatch({ suppressWarnings(do.call(.Call, c(list(fn), job$cases[[i]]))); 'ok' },",
    "                      error = function(e) gsub('\\n', ' ', conditionMessage(e)))",
    "  if (identical(outcome, 'ok')) say(i, 'ok')",
    sprintf("  else if (grepl('%s', outcome)) say(i, 'alloc', outcome)", allocation_failure),
    "  else say(i, 'error', outcome)",
    "  if (!identical(before, serialize(job$cases[[i]], NULL))) say('MODIFIED', i)",
    "}",
    "say('DONE'); close(progress)"), child)
  command <- sprintf("ulimit -v %d; exec %s --vanilla %s", child_address_space_kb,
                     shQuote(file.path(R.home("bin"), "Rscript")), shQuote(child))
  log <- file.path(out_dir, "child.log")
  status <- system2("bash", c("-c", shQuote(command)), stdout = log, stderr = log,
                    timeout = batch_timeout_seconds)
  lines <- if (file.exists(progress_file)) trimws(readLines(progress_file)) else character(0)
  list(lines = lines, timed_out = identical(status, 124L))
}

fuzz_routine <- function(routine, base, systematic) {
  cases <- c(systematic, replicate(max(0L, n_cases - length(systematic)), mutate(base),
                                   simplify = FALSE))
  tally <- c(calls = length(cases), ok = 0L, errors = 0L, size_refusals = 0L, crashes = 0L,
             hangs = 0L, allocation_failures = 0L, modified = 0L)
  start <- 1L
  while (start <= length(cases)) {
    batch <- run_batch(routine, cases, start)
    outcomes <- regmatches(batch$lines, regexec("^([0-9]+) (ok|error|alloc) ?(.*)$", batch$lines))
    outcomes <- outcomes[lengths(outcomes) > 0]
    kinds <- vapply(outcomes, `[`, "", 3)
    messages <- vapply(outcomes, `[`, "", 4)
    tally[["ok"]] <- tally[["ok"]] + sum(kinds == "ok")
    tally[["errors"]] <- tally[["errors"]] + sum(kinds == "error")
    tally[["size_refusals"]] <- tally[["size_refusals"]] +
      sum(grepl("would hold about|parameters; at most|widest layer exceeds|history buffers",
                messages))
    for (o in outcomes[kinds == "alloc"]) {
      tally[["allocation_failures"]] <- tally[["allocation_failures"]] + 1L
      saveRDS(cases[[as.integer(o[2])]],
              file.path(out_dir, sprintf("alloc_%s_%s.rds", routine, o[2])))
      cat(routine, ": allocation failure at case", o[2], ":", o[4], "\n")
    }
    modified <- grep("^MODIFIED", batch$lines, value = TRUE)
    tally[["modified"]] <- tally[["modified"]] + length(modified)
    if (length(modified)) cat(routine, ": arguments modified in", modified, "\n")
    if (identical(tail(batch$lines, 1), "DONE")) break

    # The last announced case never reported an outcome: it crashed or hung the child.
    announced <- suppressWarnings(as.integer(grep("^[0-9]+$", batch$lines, value = TRUE)))
    last <- if (length(announced)) max(announced) else start
    what <- if (batch$timed_out) "hangs" else "crashes"
    tally[[what]] <- tally[[what]] + 1L
    saveRDS(cases[[last]], file.path(out_dir, sprintf("%s_%s_%d.rds", what, routine, last)))
    cat(routine, ":", sub("es$", "", what), "at case", last, "\n")
    start <- last + 1L
  }
  tally
}

routines <- c(predict = "_tessarok_tessarok_predict_cpp", train = "_tessarok_tessarok_train_cpp")
tallies <- sapply(names(routines), function(name) {
  base <- if (name == "predict") predict_args else train_args
  fuzz_routine(routines[[name]], base, c(huge_cases(base), huge_dim_cases(name)))
})
print(t(tallies))
failures <- sum(tallies[c("crashes", "hangs", "allocation_failures", "modified"), ])
cat(sprintf("fuzz: %s calls per routine; %d crashes, %d hangs, %d allocation failures, %d modified inputs; %.0f s\n",
            paste(tallies["calls", ], collapse = " / "), sum(tallies["crashes", ]),
            sum(tallies["hangs", ]), sum(tallies["allocation_failures", ]),
            sum(tallies["modified", ]), as.numeric(difftime(Sys.time(), started, units = "secs"))))
quit(status = if (failures > 0) 1L else 0L)
