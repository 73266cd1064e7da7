# Training throughput against the BLAS bound and against nnet.
#
# The dense products of one epoch (forward, weight gradients, passed-back gradients) cost about
# 6 * rows * sum(d_l * d_{l+1}) floating-point operations. Timing a dgemm of the same shapes on
# this machine gives the time the epoch would take if nothing but the products ran; the ratio
# says how much the rest of the work (element-wise kernels, copies, batching) costs.
#
# Run: Rscript bench/train_throughput.R   (prints tables; asserts nothing)
suppressPackageStartupMessages(library(tessarok))

time_of <- function(expr) system.time(expr)[["elapsed"]]

set.seed(1)
n <- 20000L
p <- 50L
x <- matrix(rnorm(n * p), n, p)
y <- matrix(sin(x[, 1]) + x[, 2] * x[, 3] + rnorm(n, sd = 0.1))

configs <- list(
  list(hidden = c(64L, 64L), batch = 256L),
  list(hidden = c(128L, 128L), batch = 256L),
  list(hidden = c(256L, 256L), batch = 1024L)
)
epochs <- 3L
rows <- list()
for (cfg in configs) {
  sizes <- c(p, cfg$hidden, 1L)
  flops <- 6 * n * sum(head(sizes, -1) * tail(sizes, -1)) * epochs
  elapsed <- time_of(suppressWarnings(tessarok:::train_native(
    x, y, hidden_sizes = cfg$hidden, epochs = epochs, batch_size = cfg$batch,
    learning_rate = 1e-3)))
  # the BLAS bound: the same products as single dgemm calls over one batch shape
  a <- matrix(rnorm(cfg$batch * max(sizes)), cfg$batch, max(sizes))
  w <- matrix(rnorm(max(sizes)^2), max(sizes), max(sizes))
  reps <- 50L
  gemm_time <- time_of(for (i in seq_len(reps)) a %*% w) / reps
  gflops <- 2 * cfg$batch * max(sizes)^2 / gemm_time / 1e9
  rows[[length(rows) + 1]] <- data.frame(
    hidden = paste(cfg$hidden, collapse = "x"), batch = cfg$batch,
    seconds_per_epoch = elapsed / epochs,
    rows_per_second = round(n * epochs / elapsed),
    blas_gflops = round(gflops, 1),
    blas_bound_seconds = flops / (gflops * 1e9) / epochs)
}
cat(sprintf("tessarok training, %d rows x %d columns, BLAS threads: %s\n", n, p,
            Sys.getenv("OPENBLAS_NUM_THREADS", "default")))
print(do.call(rbind, rows), row.names = FALSE)

# nnet fits one hidden layer with BFGS on the full data: a different optimiser, so compare
# time to a similar training loss rather than per epoch.
if (requireNamespace("nnet", quietly = TRUE)) {
  sub <- 5000L
  xs <- x[seq_len(sub), ]; ys <- y[seq_len(sub), , drop = FALSE]
  t_nnet <- time_of(fit_nnet <- nnet::nnet(xs, ys, size = 16, linout = TRUE, maxit = 200,
                                           trace = FALSE, MaxNWts = 10000))
  mse_nnet <- mean((fitted(fit_nnet) - ys)^2)
  set.seed(2)
  t_tess <- time_of(r <- suppressWarnings(tessarok:::train_native(
    xs, ys, hidden_sizes = 16L, epochs = 60L, batch_size = 64L, learning_rate = 3e-3)))
  pred <- tessarok:::predict_native(r[1:15], xs, list(output_code = 0L))
  cat(sprintf("\nOne hidden layer of 16 units on %d rows:\n", sub))
  print(data.frame(package = c("nnet (BFGS, 200 iterations)", "tessarok (Adam, 60 epochs)"),
                   seconds = c(t_nnet, t_tess),
                   training_mse = c(mse_nnet, mean((pred - ys)^2))), row.names = FALSE)
}
