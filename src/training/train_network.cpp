#include "training/train_network.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "gradients/backward_update.h"
#include "model/forward_training.h"
#include "objectives/evaluate_rows.h"
#include "optim/adam.h"
#include "optim/average.h"
#include "model/init_params.h"
#include "training/early_stopping.h"
#include "training/memory_estimate.h"
#include "training/row_split.h"
#include "training/schedule.h"

namespace tessarok {

namespace {

// Caller errors that would otherwise size something negative or read past a sequence.
void check_config(const TrainingConfig& config, const OutputTerms& terms) {
  for (std::size_t i = 0; i < config.hidden_sizes.size(); ++i) {
    if (config.hidden_sizes[i] < 1) {
      throw std::invalid_argument("hidden_sizes: every hidden layer needs at least 1 unit (entry " +
                                  std::to_string(i + 1) + " is " +
                                  std::to_string(config.hidden_sizes[i]) + ")");
    }
  }
  if (config.n_outputs < 1) throw std::invalid_argument("n_outputs must be at least 1");
  if (config.epochs < 0) throw std::invalid_argument("epochs must not be negative");
  // A negative rate climbs the loss instead of descending it, and NaN spoils every parameter.
  if (!(config.learning_rate >= 0.0)) {
    std::ostringstream message;
    message << "learning_rate must not be negative or NaN (it is " << config.learning_rate << ")";
    throw std::invalid_argument(message.str());
  }
  if (config.group_levels.size() < terms.group_index.size()) {
    throw std::invalid_argument("group_levels: " + std::to_string(terms.group_index.size()) +
                                " grouping factors need as many level counts, got " +
                                std::to_string(config.group_levels.size()));
  }
  for (std::size_t g = 0; g < terms.group_index.size(); ++g) {
    if (config.group_levels[g] < 0) {
      throw std::invalid_argument("group_levels: entry " + std::to_string(g + 1) + " is negative");
    }
  }
}

std::vector<arma::uword> layer_sizes(const arma::mat& x, const TrainingConfig& config) {
  std::vector<arma::uword> sizes;
  sizes.push_back(config.projection_dim > 0 ? static_cast<arma::uword>(config.projection_dim)
                                            : x.n_cols);
  for (int width : config.hidden_sizes) sizes.push_back(static_cast<arma::uword>(width));
  sizes.push_back(static_cast<arma::uword>(config.n_outputs));
  return sizes;
}

// The sizes the memory estimate reads. Every row of x is counted as a training row: with given
// validation rows the split is not known before it is made, and the bound costs little.
TrainingLayout training_layout(const arma::mat& x, const arma::mat& y, const OutputTerms& terms,
                               const TrainingConfig& config, const std::vector<arma::uword>& sizes,
                               const std::vector<arma::uword>& group_level_counts) {
  TrainingLayout layout;
  layout.layer_sizes.assign(sizes.begin(), sizes.end());
  layout.n_inputs = x.n_cols;
  layout.data_columns = static_cast<double>(x.n_cols) + y.n_cols + terms.offset.n_cols + 1.0 +
                        static_cast<double>(terms.group_index.size());
  layout.n_rows = x.n_rows;
  layout.n_valid =
      validation_row_count(x.n_rows, config.validation_rows, config.validation_fraction);
  layout.batch_rows = std::min<double>(std::max(config.batch_size, 1), x.n_rows);
  layout.epochs = std::max(config.epochs, 0);
  layout.group_levels = std::accumulate(group_level_counts.begin(), group_level_counts.end(), 0.0);
  layout.options = config.network;
  return layout;
}

// Empty, or one finite weight per row of x. A missing weight would make the sums of the split's
// weights NaN, which the split would report as a set of zero weight.
void check_row_weights(const arma::vec& row_weights, arma::uword n_rows) {
  if (row_weights.is_empty()) return;
  if (row_weights.n_elem != n_rows) {
    throw std::invalid_argument("row_weights has " + std::to_string(row_weights.n_elem) +
                                " entries but x has " + std::to_string(n_rows) + " rows");
  }
  for (arma::uword i = 0; i < n_rows; ++i) {
    if (!std::isfinite(row_weights(i))) {
      throw std::invalid_argument("row_weights: entry " + std::to_string(i + 1) +
                                  " is NA, NaN or infinite; give every row a finite weight (0 "
                                  "leaves the row out)");
    }
  }
}

// The training rows' weights rescaled to mean 1, and the validation rows' weights as given.
void split_row_weights(const arma::vec& row_weights, const RowSplit& split, arma::vec& train,
                       arma::vec& valid) {
  if (row_weights.is_empty()) return;
  train = row_weights.elem(split.train);
  const double train_sum = arma::accu(train);
  if (!(train_sum > 0.0)) throw std::runtime_error("The training rows all have zero weight.");
  train *= static_cast<double>(split.train.n_elem) / train_sum;
  if (split.validation_on) {
    valid = row_weights.elem(split.valid);
    if (!(arma::accu(valid) > 0.0)) {
      throw std::runtime_error("The validation rows all have zero weight.");
    }
  }
}

// The caller's values, before anything is sized from them.
void check_inputs(const arma::mat& x, const arma::mat& y, const arma::vec& row_weights,
                  const OutputTerms& terms, const TrainingConfig& config) {
  check_config(config, terms);
  if (y.n_rows != x.n_rows) {
    throw std::invalid_argument("y has " + std::to_string(y.n_rows) + " rows but x has " +
                                std::to_string(x.n_rows));
  }
  check_row_weights(row_weights, x.n_rows);
}

// The parameters a run trains, their Adam moments and, with averaging on, their running average.
struct TrainedNetwork {
  MLPParams params;
  MLPParams averaged;
  AdamState adam;
  bool averaging = false;

  // What validation scores and early stopping keeps: the average when there is one.
  const MLPParams& evaluated() const { return averaging ? averaged : params; }
};

TrainedNetwork start_network(MLPParams initial, double ema_decay) {
  TrainedNetwork net;
  net.averaged = initial;
  net.adam = init_adam_state(initial);
  net.params = std::move(initial);
  net.averaging = ema_decay > 0.0;
  return net;
}

// The run's rows: the split, the training weights, and the validation rows copied out once. The
// training rows are copied in each epoch's order (EpochLoop::train_epoch).
struct RunRows {
  RowSplit split;
  arma::vec train_weights;  // rescaled to mean 1, or empty
  arma::mat x_valid;
  arma::mat y_valid;
  OutputTerms terms_valid;
  arma::vec valid_weights;  // as given, or empty
};

RunRows split_run_rows(const arma::mat& x, const arma::mat& y, const arma::vec& row_weights,
                       const OutputTerms& terms, const TrainingConfig& config) {
  RunRows rows;
  rows.split = split_rows(x.n_rows, config.validation_rows, config.validation_fraction);
  split_row_weights(row_weights, rows.split, rows.train_weights, rows.valid_weights);
  if (rows.split.validation_on) {
    rows.x_valid = x.rows(rows.split.valid);
    rows.y_valid = y.rows(rows.split.valid);
    rows.terms_valid = select_rows(terms, rows.split.valid);
  }
  return rows;
}

arma::uword checked_batch_size(const TrainingConfig& config, arma::uword n_train) {
  if (n_train > 0 && config.batch_size < 1) {
    throw std::invalid_argument("batch_size must be at least 1");
  }
  return static_cast<arma::uword>(std::max(config.batch_size, 1));
}

// One batch's rows of the data, gathered into storage that every batch of the run reuses.
struct BatchRows {
  arma::mat y;
  arma::vec weights;       // rescaled training weights, or empty
  arma::vec norm_weights;  // weights / their sum for the batch statistics, or empty
  OutputTerms terms;
};

// Row i of `out` is row rows[i] of x, copied a column at a time.
template <typename T>
void copy_rows(const arma::Mat<T>& x, const arma::uvec& rows, arma::Mat<T>& out) {
  out.set_size(rows.n_elem, x.n_cols);
  for (arma::uword c = 0; c < x.n_cols; ++c) {
    const T* from = x.colptr(c);
    T* to = out.colptr(c);
    for (arma::uword i = 0; i < rows.n_elem; ++i) to[i] = from[rows[i]];
  }
}

// The training rows of the data in the epoch's order, so that a batch's rows are a block of each.
struct EpochRows {
  arma::uvec rows;  // the rows of the data they are, in that order
  arma::mat x;
  arma::mat y;
  OutputTerms terms;
  arma::vec weights;  // rescaled training weights, or empty
};

// Copies the training rows into `epoch` in the order `order`. The data are column-major: a batch
// gathered straight from them reads one value from each of a hundred scattered rows in every
// column, each read a cache miss once the columns outgrow the cache (about a sixth of a fit's
// time at 20 000 rows of 100 inputs, and an eighth of it in the 26 indicator columns of y at
// 26 classes). Copying the whole epoch a column at a time reads each column while it stays in
// cache.
void copy_epoch_rows(const arma::mat& x, const arma::mat& y, const OutputTerms& terms,
                     const arma::uvec& train_rows, const arma::vec& train_weights,
                     const arma::uvec& order, EpochRows& epoch) {
  epoch.rows = train_rows.elem(order);
  copy_rows(x, epoch.rows, epoch.x);
  copy_rows(y, epoch.rows, epoch.y);
  if (terms.offset.is_empty()) {
    epoch.terms.offset.reset();
  } else {
    copy_rows(terms.offset, epoch.rows, epoch.terms.offset);
  }
  epoch.terms.group_index.resize(terms.group_index.size());
  for (std::size_t g = 0; g < terms.group_index.size(); ++g) {
    copy_rows<std::int32_t>(terms.group_index[g], epoch.rows, epoch.terms.group_index[g]);
  }
  if (train_weights.is_empty()) {
    epoch.weights.reset();
  } else {
    epoch.weights = train_weights.elem(order);
  }
}

// The batch of positions [start, end) of the epoch's order: a block of each of the epoch's copies.
void gather_batch(const EpochRows& epoch, arma::uword start, arma::uword end, bool batch_norm,
                  BatchRows& batch, arma::mat& x_batch) {
  x_batch = epoch.x.rows(start, end - 1);
  batch.y = epoch.y.rows(start, end - 1);
  if (epoch.terms.offset.is_empty()) {
    batch.terms.offset.reset();
  } else {
    batch.terms.offset = epoch.terms.offset.rows(start, end - 1);
  }
  batch.terms.group_index.resize(epoch.terms.group_index.size());
  for (std::size_t g = 0; g < epoch.terms.group_index.size(); ++g) {
    batch.terms.group_index[g] = epoch.terms.group_index[g].subvec(start, end - 1);
  }
  if (epoch.weights.is_empty()) {
    batch.weights.reset();
    batch.norm_weights.reset();
    return;
  }
  batch.weights = epoch.weights.subvec(start, end - 1);
  const double w_sum = batch_norm ? arma::accu(batch.weights) : 0.0;
  if (w_sum > 0.0) {
    batch.norm_weights = batch.weights / w_sum;
  } else {
    batch.norm_weights.reset();
  }
}

void print_progress(std::ostream& console, int epoch, double train_loss, bool validation_on,
                    double valid_loss) {
  console << "epoch " << epoch << " train " << train_loss;
  if (validation_on) console << " valid " << valid_loss;
  console << "\n";
  console.flush();
}

// The epochs of one run over prepared rows, each a pass of shuffled mini-batches followed by the
// validation score and the stopping rule.
class EpochLoop {
 public:
  EpochLoop(const arma::mat& x, const arma::mat& y, const OutputTerms& terms,
            const TrainingConfig& config, const RunRows& rows, arma::uword batch_size,
            std::ostream& console, TrainingObserver& observer)
      : x_(x),
        y_(y),
        terms_(terms),
        config_(config),
        rows_(rows),
        batch_size_(batch_size),
        console_(console),
        observer_(observer) {}

  // Trains `net` until the last epoch or until the stopping rule ends the run; fills the
  // histories of `result` and the best-epoch record `state`.
  void run(TrainedNetwork& net, TrainingResult& result, EarlyStopState& state) {
    const bool validation_on = rows_.split.validation_on;
    for (int epoch = 0; epoch < config_.epochs; ++epoch) {
      state.epochs_run = epoch + 1;
      const double lr = learning_rate_for_epoch(config_.learning_rate, config_.lr_schedule, epoch,
                                                config_.epochs);
      result.lr_history(epoch) = lr;
      const double train_loss = train_epoch(net, lr);
      result.train_history(epoch) = train_loss;

      double valid_loss = std::numeric_limits<double>::quiet_NaN();
      if (validation_on) {
        valid_loss = evaluate_rows(net.evaluated(), rows_.x_valid, rows_.y_valid, config_.network,
                                   config_.survival, rows_.terms_valid, rows_.valid_weights);
        result.valid_history(epoch) = valid_loss;
        record_validation_loss(state, epoch, valid_loss, config_.min_delta, net.evaluated());
        observer_.step_done();
      }
      if (config_.verbose && epoch % 10 == 0) {
        print_progress(console_, epoch, train_loss, validation_on, valid_loss);
      }
      observer_.epoch_done({epoch + 1, config_.epochs, train_loss, valid_loss, validation_on});
      if (validation_on &&
          should_stop(state, epoch, config_.early_stopping, config_.min_epochs, config_.patience)) {
        break;
      }
    }
  }

 private:
  // One pass over the training rows in a fresh random order, one Adam step per batch; returns
  // the mean of the batch losses.
  double train_epoch(TrainedNetwork& net, double lr) {
    const arma::uword n_train = rows_.split.train.n_elem;
    copy_epoch_rows(x_, y_, terms_, rows_.split.train, rows_.train_weights,
                    arma::shuffle(all_rows(n_train)), epoch_);
    double loss_sum = 0.0;
    int n_batches = 0;
    for (arma::uword start = 0; start < n_train; start += batch_size_) {
      const arma::uword end = std::min(start + batch_size_, n_train);
      loss_sum += train_batch(net, start, end, lr);
      ++n_batches;
      observer_.step_done();
    }
    // With no training rows this is 0 / 0: the epoch has no loss.
    return loss_sum / n_batches;
  }

  // The batch of positions [start, end) of the epoch's order: forward pass, loss, backward pass
  // with its Adam steps, and the average's update. Returns the batch's loss before the steps.
  double train_batch(TrainedNetwork& net, arma::uword start, arma::uword end, double lr) {
    const NetworkOptions& options = config_.network;
    gather_batch(epoch_, start, end, options.batch_norm, batch_, cache_.input);
    forward_training(net.params, cache_.input, options, config_.dropout_rates, batch_.terms, cache_,
                     batch_.norm_weights);
    const double loss =
        objective_loss(cache_.activations.back(), batch_.y, options, config_.survival,
                       batch_.weights, static_cast<double>(end - start));
    backward_update(net.params, net.adam, cache_, batch_.y, lr, options, config_.dropout_rates,
                    config_.survival, batch_.terms, config_.group_penalties, batch_.weights,
                    scratch_);
    if (net.averaging) update_average(net.averaged, net.params, config_.ema_decay);
    return loss;
  }

  const arma::mat& x_;
  const arma::mat& y_;
  const OutputTerms& terms_;
  const TrainingConfig& config_;
  const RunRows& rows_;
  const arma::uword batch_size_;
  std::ostream& console_;
  TrainingObserver& observer_;
  EpochRows epoch_;  // the training rows in the current epoch's order
  // Sized by the first batch and reused by every later one, so that an epoch's steady state
  // makes no heap allocation (the last, shorter batch shrinks them without freeing).
  BatchRows batch_;
  ForwardCache cache_;
  BackwardScratch scratch_;
};

}  // namespace

TrainingResult train_network(const arma::mat& x, const arma::mat& y, const arma::vec& row_weights,
                             const OutputTerms& terms, const TrainingConfig& config,
                             std::ostream& console, TrainingObserver& observer) {
  check_inputs(x, y, row_weights, terms, config);
  const NetworkOptions& options = config.network;
  std::vector<arma::uword> group_level_counts(
      config.group_levels.begin(), config.group_levels.begin() + terms.group_index.size());
  const std::vector<arma::uword> sizes = layer_sizes(x, config);
  check_training_size(training_layout(x, y, terms, config, sizes, group_level_counts),
                      memory_budget_bytes());
  // The initial parameters draw from the generator before the row split does.
  TrainedNetwork net = start_network(
      init_params(sizes, options, options.projection ? x.n_cols : 0, group_level_counts),
      config.ema_decay);
  const RunRows rows = split_run_rows(x, y, row_weights, terms, config);
  const arma::uword batch_size = checked_batch_size(config, rows.split.train.n_elem);

  TrainingResult result;
  result.validation_on = rows.split.validation_on;
  result.train_history.zeros(config.epochs);
  result.valid_history.zeros(config.epochs);
  result.lr_history.zeros(config.epochs);
  EarlyStopState state;
  EpochLoop(x, y, terms, config, rows, batch_size, console, observer).run(net, result, state);

  result.params =
      returned_params(state, rows.split.validation_on, net.averaging, net.params, net.averaged);
  result.best_epoch = reported_best_epoch(state);
  result.epochs_run = state.epochs_run;
  observer.run_done(result.epochs_run, config.epochs, result.best_epoch);
  return result;
}

}  // namespace tessarok
