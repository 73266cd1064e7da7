# The workloads of the benchmark suite: the data set each one reads, the network, the batch and
# epoch counts, which contenders run it, and why the others do not. Sourced by bench/run.R.
#
# All training uses Adam at learning rate 1e-3 (plain SGD for RSNNS, BFGS for nnet), squared
# error, no validation rows and no early stopping, so every contender does the same number of
# passes over the same rows.

data_sets <- list(
  small = list(rows = 5000L, cols = 10L),
  medium = list(rows = 100000L, cols = 50L),
  wide = list(rows = 20480L, cols = 50L),
  predict = list(rows = 1000000L, cols = 20L)
)

no_bn_dropout <- c(
  sklearn = "MLPRegressor has neither batch normalisation nor dropout",
  rsnns = "SNNS has neither batch normalisation nor dropout",
  nnet = "one hidden layer only"
)
# SNNS trains and predicts row by row. Measured once here: 3 epochs of the medium network took
# 2 minutes, and predicting 1 000 000 rows had not finished after 15; too long to repeat.
rsnns_too_slow <- c(
  rsnns = "SNNS works row by row: minutes per run here; its speed shows on the small network"
)

# `one_thread`: why the workload runs at the first thread count only (NULL: it runs at all).
workload <- function(name, group, data, hidden, batch, epochs, contenders, skipped = character(0),
                     task = "train", batch_norm = FALSE, dropout = 0, fit_rows = NA_integer_,
                     alloc_epochs = NA_integer_, one_thread = NULL) {
  list(name = name, group = group, data = data, task = task, hidden = as.integer(hidden),
       batch = as.integer(batch), epochs = as.integer(epochs), batch_norm = batch_norm,
       dropout = dropout, learning_rate = 1e-3, fit_rows = fit_rows, contenders = contenders,
       skipped = skipped, alloc_epochs = as.integer(alloc_epochs), one_thread = one_thread)
}

all_trainers <- c("tessarok_native", "tessarok_api", "torch64", "torch32", "sklearn", "rsnns",
                  "nnet")
torch_and_native <- c("tessarok_native", "torch64", "torch32")
# tessarok()'s extra work is preprocessing, whose cost follows the data alone: one row for each
# data set shows it.
api_shown_elsewhere <- function(where) {
  c(tessarok_api = sprintf("tessarok() adds the same preprocessing as on %s", where))
}

workloads <- list(
  workload("small", "small", "small", hidden = 32, batch = 32, epochs = 100,
           contenders = all_trainers, alloc_epochs = 5,
           one_thread = "products of 32 x 32 are too small for OpenBLAS to split"),
  workload("medium", "medium", "medium", hidden = c(64, 64), batch = 256, epochs = 2,
           contenders = setdiff(all_trainers, c("rsnns", "nnet")),
           skipped = c(rsnns_too_slow, nnet = "one hidden layer only"), alloc_epochs = 1),
  workload("medium_bn_dropout", "medium", "medium", hidden = c(64, 64), batch = 256, epochs = 2,
           batch_norm = TRUE, dropout = 0.1, contenders = torch_and_native,
           skipped = c(api_shown_elsewhere("medium"), no_bn_dropout), alloc_epochs = 1),
  workload("wide_b256", "wide", "wide", hidden = c(256, 256), batch = 256, epochs = 3,
           batch_norm = TRUE, contenders = c(torch_and_native, "tessarok_api"),
           skipped = no_bn_dropout, alloc_epochs = 1),
  workload("wide_b1024", "wide", "wide", hidden = c(256, 256), batch = 1024, epochs = 3,
           batch_norm = TRUE, contenders = torch_and_native,
           skipped = c(api_shown_elsewhere("wide_b256"), no_bn_dropout), alloc_epochs = 1),
  # Prediction: weights from one epoch on the first 10 000 rows (batch 256), then all rows.
  workload("predict", "predict", "predict", task = "predict", hidden = c(64, 64), batch = 256,
           epochs = 1, fit_rows = 10000L,
           contenders = setdiff(all_trainers, c("rsnns", "nnet")),
           skipped = c(rsnns_too_slow, nnet = "one hidden layer only"))
)

describe_workload <- function(w) {
  d <- data_sets[[w$data]]
  shape <- sprintf("%s rows x %d, hidden (%s)%s%s", format(d$rows, big.mark = " "), d$cols,
                   paste(w$hidden, collapse = ", "), if (w$batch_norm) " + batch norm" else "",
                   if (w$dropout > 0) sprintf(" + dropout %g", w$dropout) else "")
  if (w$task == "predict") {
    sprintf("%s: prediction of %s", w$name, shape)
  } else {
    sprintf("%s: training %s, batch %d, %d epochs", w$name, shape, w$batch, w$epochs)
  }
}
