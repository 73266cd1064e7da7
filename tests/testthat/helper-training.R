# Training fixtures shared by the training tests.

train_muted <- function(...) suppressWarnings(tessarok:::train_native(...))

model_part <- function(result) result[tessarok:::model_list_names]

options_of <- function(output_code, ...) {
  modifyList(list(output_code = output_code, residual = FALSE, gates = FALSE,
                  interaction = FALSE, batch_norm = FALSE, projection_dim = 0L), list(...))
}

linear_data <- function(n = 200, seed = 1) {
  set.seed(seed)
  x <- matrix(rnorm(n * 3), n, 3)
  list(x = x, eta = drop(x %*% c(0.8, -0.5, 0.3)) + 0.2)
}

# Loss of one row set as training reports it: mean over rows of the summed per-column loss.
mean_loss <- function(p, y, output_code) {
  clamp <- function(v) pmin(pmax(v, tessarok:::probability_floor), tessarok:::probability_ceiling)
  per_element <- switch(as.character(output_code),
    "0" = (p - y)^2,
    "1" = -(y * log(clamp(p)) + (1 - y) * log(1 - clamp(p))),
    "4" = p - y * log(pmax(p, tessarok:::poisson_rate_floor)),
    -y * log(clamp(p)))
  sum(per_element) / nrow(y)
}

# Runs R code in a fresh R process with the package from the library this session uses, and
# returns what it printed. Process-wide state (the once-per-process seed warning, a memory
# limit set with `ulimit -v` when `address_space_kb` is given) needs it.
run_in_child <- function(lines, address_space_kb = NULL) {
  script <- tempfile(fileext = ".R")
  writeLines(c(sprintf("library(tessarok, lib.loc = '%s')", dirname(find.package("tessarok"))),
               lines), script)
  command <- paste("exec", shQuote(file.path(R.home("bin"), "Rscript")), "--vanilla", shQuote(script))
  if (!is.null(address_space_kb)) {
    command <- paste(sprintf("ulimit -v %.0f;", address_space_kb), command)
  }
  system2("bash", c("-c", shQuote(command)), stdout = TRUE, stderr = TRUE)
}
