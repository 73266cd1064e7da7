# nnet in one fresh process. nnet fits one hidden layer of logistic units by BFGS on the full
# data, so its `epochs` are BFGS iterations, each a full-batch gradient plus line-search
# evaluations: a different optimiser, timed for the same count of passes. The stopping
# tolerances are zero so that it runs all of them. Run by bench/run.R; see child_common.R.
source("bench/child_common.R")

args <- child_args()
data <- read_workload_data(args)
hidden <- arg_sizes(args, "hidden")
if (length(hidden) != 1L) stop("nnet fits exactly one hidden layer", call. = FALSE)
set.seed(1)

timed_call(function() {
  nnet::nnet(data$x, data$y, size = hidden, linout = TRUE, maxit = arg_int(args, "epochs"),
             decay = 0, abstol = 0, reltol = 0, trace = FALSE, MaxNWts = .Machine$integer.max)
})
