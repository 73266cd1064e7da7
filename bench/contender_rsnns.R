# RSNNS in one fresh process. SNNS offers neither ReLU nor Adam, so this is the nearest network it
# can build: logistic hidden units, a linear output, and backpropagation with one weight update
# per chunk of `batch` rows (BackpropChunk: learning rate, maximum tolerated error, chunk size),
# the rows shuffled every epoch. SNNS computes in float32.
# Run by bench/run.R; see child_common.R for the arguments and the RESULT line.
source("bench/child_common.R")
suppressPackageStartupMessages(library(RSNNS))

args <- child_args()
data <- read_workload_data(args)
set.seed(1)

fit_rsnns <- function(x, y, epochs) {
  mlp(x, y, size = arg_sizes(args, "hidden"), maxit = epochs, learnFunc = "BackpropChunk",
      learnFuncParams = c(0.01, 0, arg_int(args, "batch")), hiddenActFunc = "Act_Logistic",
      linOut = TRUE, shufflePatterns = TRUE, computeIterativeError = FALSE)
}

if (args$task == "train") {
  timed_call(function() fit_rsnns(data$x, data$y, arg_int(args, "epochs")))
} else {
  fitted_rows <- seq_len(arg_int(args, "fit_rows"))
  model <- fit_rsnns(data$x[fitted_rows, , drop = FALSE], data$y[fitted_rows], epochs = 1L)
  timed_call(function() predict(model, data$x))
}
