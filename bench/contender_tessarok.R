# tessarok in one fresh process: trains (or predicts) once and prints a RESULT line.
#   interface=native  the internal training and prediction routines on plain matrices: no
#                     preprocessing, no validation rows, no early stopping
#   interface=api     tessarok() and predict(): the same network and settings through the user
#                     interface, with its preprocessing (standardisation, hardhat) included
#   alloc_epochs=N    instead of timing, report heap allocations per batch (needs the shim)
# Run by bench/run.R; see child_common.R for the arguments and the RESULT line.
source("bench/child_common.R")
suppressPackageStartupMessages(library(tessarok))

args <- child_args()
data <- read_workload_data(args)
hidden <- arg_sizes(args, "hidden")
batch_size <- arg_int(args, "batch")
learning_rate <- arg_num(args, "lr")
dropout <- arg_num(args, "dropout")
batch_norm <- args$batch_norm == "1"
set.seed(1)

train_with <- function(interface, x, y, epochs) {
  if (interface == "native") {
    tessarok:::train_native(x, matrix(y), hidden_sizes = hidden, epochs = epochs,
                            batch_size = batch_size, learning_rate = learning_rate,
                            dropout_rates = rep(dropout, length(hidden)),
                            batch_norm = batch_norm)
  } else {
    tessarok(x, y, hidden = hidden, epochs = epochs, batch_size = batch_size,
             learning_rate = learning_rate, dropout = dropout, batch_norm = batch_norm,
             validation = 0, early_stopping = FALSE)
  }
}

if (!is.null(args$alloc_epochs)) {
  allocations_per_batch(function(epochs) train_with(args$interface, data$x, data$y, epochs),
                        epochs = arg_int(args, "alloc_epochs"),
                        batches_per_epoch = ceiling(nrow(data$x) / batch_size))
} else if (args$task == "train") {
  timed_call(function() train_with(args$interface, data$x, data$y, arg_int(args, "epochs")))
} else {
  # Prediction: the weights come from a short fit on the first rows; their values do not
  # change the work of applying them.
  fitted_rows <- seq_len(arg_int(args, "fit_rows"))
  model <- train_with(args$interface, data$x[fitted_rows, , drop = FALSE], data$y[fitted_rows],
                      epochs = 1L)
  if (args$interface == "native") {
    network <- model[tessarok:::model_list_names]
    options <- list(output_code = 0L, batch_norm = batch_norm)
    timed_call(function() tessarok:::predict_native(network, data$x, options))
  } else {
    timed_call(function() predict(model, data$x))
  }
}
