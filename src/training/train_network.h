// The training driver: row split, row weights, epochs of shuffled mini-batches, validation,
// early stopping and the choice of the returned parameters.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "core_armadillo.h"
#include "model/mlp_params.h"
#include "model/network_options.h"
#include "model/output_terms.h"
#include "objectives/objective.h"
#include "training/schedule.h"
#include "training/training_observer.h"

namespace tessarok {

// Every value of a run. The R layer owns the user-facing defaults: fit_network() in R/fit.R sets
// them and the binding always passes every value, so the initialisers here only keep a config
// built in C++ (tests, the standalone build) well defined.
struct TrainingConfig {
  std::vector<int> hidden_sizes;
  NetworkOptions network;  // output code and switches; `projection` follows projection_dim
  int n_outputs = 1;
  int epochs = 1;
  int batch_size = 32;
  double learning_rate = 1e-3;
  double validation_fraction = 0.0;
  bool early_stopping = false;
  int patience = 10;
  double min_delta = 0.0;
  int min_epochs = 1;
  arma::vec dropout_rates;  // one rate per hidden layer
  int projection_dim = 0;
  double ema_decay = 0.0;
  LearningRateSchedule lr_schedule = LearningRateSchedule::constant;
  bool verbose = false;
  SurvivalOptions survival;
  std::vector<int> group_levels;
  arma::vec group_penalties;
  std::vector<int> validation_rows;  // counted from 1, as R gives them
};

struct TrainingResult {
  MLPParams params;
  arma::vec train_history;  // one entry per epoch run
  arma::vec valid_history;  // unused (and returned as NA) when validation is off
  arma::vec lr_history;
  int best_epoch = 0;
  int epochs_run = 0;
  bool validation_on = false;
};

// `terms` holds the offset and group levels of every row of x. Progress lines go to `console`;
// `observer` hears of every batch and epoch and may abandon the run by throwing.
TrainingResult train_network(const arma::mat& x, const arma::mat& y, const arma::vec& row_weights,
                             const OutputTerms& terms, const TrainingConfig& config,
                             std::ostream& console, TrainingObserver& observer = silent_observer());

}  // namespace tessarok
