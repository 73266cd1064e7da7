// What a training or prediction call will hold in memory, estimated from the sizes of its
// arguments before anything is allocated, and the refusal of calls that could not fit.
//
// Without these checks a size no machine can hold (epochs = 1e9, two hidden layers of 16 000
// units) is discovered only when an allocation fails minutes into a run, or not at all when the
// operating system's out-of-memory killer ends the R session first.
#pragma once

#include <vector>

#include "core_armadillo.h"
#include "model/mlp_params.h"
#include "model/network_options.h"

namespace tessarok {

// No single buffer sized by an argument may pass 2^28 doubles (2 GiB).
constexpr double kMaxBufferEntries = 268435456.0;

// Half of the memory this process can have: the physical memory, or the address-space or
// data-segment limit when one is lower. The other half is left to the caller's own data, the
// host session and whatever else runs on the machine.
double memory_budget_bytes();

// Everything the training estimate reads, as doubles so that no product of sizes overflows.
struct TrainingLayout {
  std::vector<double>
      layer_sizes;      // d_0 (projection_dim or the columns of x), hidden widths, outputs
  double n_inputs = 0;  // columns of x
  double data_columns =
      0;               // columns of x, y and offset, one for row weights, one per grouping factor
  double n_rows = 0;   // rows of x
  double n_valid = 0;  // validation rows, each copied and scored
  double batch_rows = 0;  // rows of the largest batch
  double epochs = 0;
  double group_levels = 0;  // summed over the grouping factors
  NetworkOptions options;
};

// Bytes held at the peak of training, by what holds them.
struct TrainingFootprint {
  double parameters = 0;  // every copy of the parameters and the update's scratch
  double layers = 0;      // the per-layer matrix headers of those copies and of a batch's cache
  double histories = 0;   // the three per-epoch histories and their returned copies
  double data = 0;        // the training and validation copies of the rows, and row orders
  double batch = 0;       // one batch's forward cache and backward working set
  double validation = 0;  // scoring the validation rows in one pass
  double total_bytes() const;
};

// An upper bound on the number of parameters of the layout.
double parameter_count(const TrainingLayout& layout);

TrainingFootprint training_footprint(const TrainingLayout& layout);

// Throws std::invalid_argument, naming the arguments to change, when a buffer would pass
// kMaxBufferEntries or the whole footprint would pass `budget_bytes`.
void check_training_size(const TrainingLayout& layout, double budget_bytes);

// Doubles live at the peak of one inference pass over `rows` rows.
double inference_entries(double rows, double widest_layer, double n_outputs,
                         const NetworkOptions& options);

// Throws std::invalid_argument when predicting the rows of an n_rows x n_cols matrix with
// `params` in one pass would pass `budget_bytes`.
void check_prediction_size(const MLPParams& params, const NetworkOptions& options,
                           arma::uword n_rows, arma::uword n_cols, double budget_bytes);

}  // namespace tessarok
