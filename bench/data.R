# The synthetic data sets of the suite, written once as raw float64 files that R and Python
# children read without parsing: identical rows for every contender, and no random draws inside
# a timed process. Sourced by bench/run.R.

data_files <- function(name) {
  c(x = file.path(bench_paths$data, paste0(name, ".x.f64")),
    y = file.path(bench_paths$data, paste0(name, ".y.f64")))
}

# Predictors are standard normal, already on the scale every contender expects; the response
# has a non-linear part and an interaction, so the networks have something to fit.
ensure_data_set <- function(name) {
  files <- data_files(name)
  if (all(file.exists(files))) return(invisible(files))
  d <- data_sets[[name]]
  dir.create(bench_paths$data, recursive = TRUE, showWarnings = FALSE)
  set.seed(20240601)
  x <- matrix(rnorm(d$rows * d$cols), d$rows, d$cols)
  y <- sin(x[, 1]) + x[, 2] * x[, 3] + rnorm(d$rows, sd = 0.1)
  writeBin(as.vector(x), files[["x"]])
  writeBin(y, files[["y"]])
  invisible(files)
}
