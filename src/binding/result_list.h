// Turns native results into the lists R receives.
#pragma once

#include <RcppArmadillo.h>

#include "model/mlp_params.h"
#include "training/train_network.h"

namespace tessarok {

// The 15-element model list, named and ordered as the MLPParams fields.
Rcpp::List model_list_from_params(const MLPParams& params);

// The model list followed by train_history, valid_history, lr_history, best_epoch, epochs_run.
Rcpp::List training_result_list(const TrainingResult& result);

}  // namespace tessarok
