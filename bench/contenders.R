# The programs the suite times, and how each is started in a fresh process of its own.
# Sourced by bench/run.R.
#
# `blas`: the contender's products go through OpenBLAS (RSNNS and nnet have loops of their own).
# `sweep`: it runs at every thread count asked for, else at the first only: RSNNS and nnet use
# one thread whatever is set, and tessarok()'s preprocessing in R is single-threaded, its fit
# the internal routine's, whose rows already show the effect of threads.

contenders <- list(
  tessarok_native = list(label = "tessarok, internal routine", language = "R", blas = TRUE,
                         sweep = TRUE, script = "bench/contender_tessarok.R",
                         args = c(interface = "native")),
  tessarok_api = list(label = "tessarok() / predict()", language = "R", blas = TRUE,
                      sweep = FALSE, script = "bench/contender_tessarok.R",
                      args = c(interface = "api")),
  torch64 = list(label = "PyTorch, float64 [a]", language = "python", blas = TRUE, sweep = TRUE,
                 script = "bench/contender_torch.py", args = c(precision = "64")),
  torch32 = list(label = "PyTorch, float32 [a]", language = "python", blas = TRUE, sweep = TRUE,
                 script = "bench/contender_torch.py", args = c(precision = "32")),
  sklearn = list(label = "scikit-learn MLPRegressor [b]", language = "python", blas = TRUE,
                 sweep = TRUE, script = "bench/contender_sklearn.py", args = character(0)),
  rsnns = list(label = "RSNNS mlp [c]", language = "R", blas = FALSE, sweep = FALSE,
               script = "bench/contender_rsnns.R", args = character(0)),
  nnet = list(label = "nnet, BFGS full batch [d]", language = "R", blas = FALSE, sweep = FALSE,
              script = "bench/contender_nnet.R", args = character(0)),
  bound64 = list(label = "bound: products alone, float64", language = "gemm", blas = TRUE,
                 sweep = TRUE, args = c(precision = "64")),
  bound32 = list(label = "bound: products alone, float32", language = "gemm", blas = TRUE,
                 sweep = TRUE, args = c(precision = "32"))
)

contender_notes <- c(
  paste("[a] PyTorch: a plain loop, the same network, He-normal weights, Adam, a new shuffle",
        "each epoch; prediction is one forward pass in inference mode."),
  "[b] scikit-learn: Adam, ReLU, alpha 0, all epochs run (tol 0); its own initialisation; float64.",
  paste("[c] RSNNS: SNNS has no ReLU and no Adam: logistic hidden units, plain SGD on chunks of",
        "the batch size (BackpropChunk), float32."),
  paste("[d] nnet: one hidden layer of logistic units fitted by BFGS on all rows; its 'epochs' are",
        "BFGS iterations, each a full-batch gradient plus line-search evaluations.")
)

# Where the tools built by the suite live, and the library holding tessarok and RSNNS.
bench_paths <- list(
  data = "build/bench/data",
  lib = "build/bench-lib",
  gemm_bound = "build/bench/gemm_bound",
  malloc_shim = "build/bench/libmalloc_count.so",
  python = "/usr/bin/python3"
)

# Old OpenBLAS builds here may need these; they slow a current numpy, so the Python contenders
# run without them (R and tessarok keep them as they are).
python_unset_variables <- c("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")

workload_arguments <- function(w) {
  d <- data_sets[[w$data]]
  files <- data_files(w$data)
  c(task = w$task, rows = d$rows, cols = d$cols, x_file = files[["x"]], y_file = files[["y"]],
    hidden = paste(w$hidden, collapse = ","), batch = w$batch, epochs = w$epochs,
    batch_norm = as.integer(w$batch_norm), dropout = w$dropout, lr = w$learning_rate,
    fit_rows = w$fit_rows)
}

# The command line of one run: `env` with the variables set (and unset) for this contender,
# `timeout` so a hung child cannot stall the suite, then the program and its key=value arguments.
child_command <- function(id, w, threads, extra_env = character(0), extra_args = character(0)) {
  contender <- contenders[[id]]
  env <- c(sprintf("OPENBLAS_NUM_THREADS=%d", threads), sprintf("OMP_NUM_THREADS=%d", threads),
           extra_env)
  if (contender$language == "gemm") {
    d <- data_sets[[w$data]]
    # Prediction products run over the rows in blocks, as large as keeps the buffers small.
    block <- if (w$task == "predict") min(d$rows, 65536L) else w$batch
    program <- c(bench_paths$gemm_bound, d$rows, block,
                 paste(c(d$cols, w$hidden, 1L), collapse = ","), w$epochs, w$task,
                 contender$args[["precision"]], 5L)
  } else {
    args <- c(workload_arguments(w), contender$args, threads = threads, extra_args)
    args <- paste0(names(args), "=", args)
    if (contender$language == "R") {
      inherited <- Sys.getenv("R_LIBS")
      env <- c(env, paste0("R_LIBS=", paste(c(bench_paths$lib, inherited[nzchar(inherited)]),
                                             collapse = ":")))
      program <- c("Rscript", "--vanilla", contender$script, args)
    } else {
      # OpenMP threads that spin while waiting collapse on a shared, loaded machine.
      if (threads > 1L) env <- c(env, "OMP_WAIT_POLICY=PASSIVE")
      env <- c(rbind("-u", python_unset_variables), env)
      program <- c(bench_paths$python, contender$script, args)
    }
  }
  c("env", env, "timeout", "1200", program)
}

# Runs one child and returns its RESULT fields as a named numeric vector, or the last lines of
# its output as the attribute "error" when it printed none.
run_child <- function(command) {
  errors <- tempfile()
  on.exit(unlink(errors))
  output <- suppressWarnings(system2(command[[1]], shQuote(command[-1]), stdout = TRUE,
                                     stderr = errors))
  line <- grep("^RESULT ", output, value = TRUE)
  if (!length(line)) {
    failure <- numeric(0)
    attr(failure, "error") <- tail(c(output, readLines(errors)), 3L)
    return(failure)
  }
  fields <- strsplit(strsplit(trimws(sub("^RESULT ", "", line[[1]])), " +")[[1]], "=")
  stats::setNames(as.numeric(vapply(fields, `[[`, "", 2L)), vapply(fields, `[[`, "", 1L))
}

# Versions of the Python contenders, NA where /usr/bin/python3 cannot import them.
python_versions <- function() {
  version_of <- function(module) {
    code <- sprintf("import %s; print(%s.__version__)", module, module)
    version <- suppressWarnings(system2(bench_paths$python, c("-c", shQuote(code)),
                                        stdout = TRUE, stderr = FALSE))
    if (!is.null(attr(version, "status")) || !length(version)) NA_character_ else version[[1]]
  }
  c(torch = version_of("torch"), sklearn = version_of("sklearn"), numpy = version_of("numpy"))
}

# Why each contender that this machine lacks cannot run; the suite reports them as not run.
unavailable_contenders <- function(versions) {
  r_has <- function(package) {
    code <- sprintf("quit(status = !requireNamespace('%s', quietly = TRUE))", package)
    system2("env", c(paste0("R_LIBS=", bench_paths$lib), "Rscript", "--vanilla", "-e",
                     shQuote(code)), stdout = FALSE, stderr = FALSE) == 0
  }
  no_tessarok <- if (!r_has("tessarok")) "tessarok is not installed in build/bench-lib"
  no_python <- function(module) {
    if (is.na(versions[[module]])) sprintf("/usr/bin/python3 cannot import %s", module)
  }
  c(tessarok_native = no_tessarok, tessarok_api = no_tessarok, torch64 = no_python("torch"),
    torch32 = no_python("torch"), sklearn = no_python("sklearn"),
    rsnns = if (!r_has("RSNNS")) "RSNNS is not installed",
    nnet = if (!r_has("nnet")) "nnet is not installed")
}
