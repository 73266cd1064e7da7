#include "training/memory_estimate.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <iomanip>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace tessarok {

namespace {

constexpr double kBytesPerEntry = sizeof(double);

// Copies of every parameter alive at once: the parameters, their running average, the best
// epoch's snapshot, Adam's two moments, and the set copied out for the result.
constexpr double kParameterCopies = 6;
// While the largest parameter matrix is updated: its gradient, Adam's two bias-corrected
// moments and the gradient passed to the layer below.
constexpr double kUpdateScratch = 4;
// Three history buffers, and the copy of each that is returned.
constexpr double kHistoryCopies = 6;

// The fields of a parameter set with one entry per layer or per hidden layer, counted from the
// field list: each entry is a matrix header of its own, however small the layer.
constexpr double layered_field_count() {
  double count = 0;
  visit_field_members<true>([&](const char*, FieldExtent extent, auto) {
    if (extent == FieldExtent::per_layer || extent == FieldExtent::per_hidden_layer) ++count;
  });
  return count;
}
// Sequences of a batch's forward cache with one entry per layer.
constexpr double kForwardCacheSequences = 9;
// Matrix headers per layer: one per layered field in each parameter copy, and those of a
// batch's forward cache. They matter only for networks of very many narrow layers.
constexpr double kHeadersPerLayer =
    kParameterCopies * layered_field_count() + kForwardCacheSequences;

// Row orders per row of x: the split's training rows, each epoch's shuffled order (with the
// shuffle's working copies) and the rows of the data it stands for, five indices of half a
// double each.
constexpr double kRowOrderEntries = 2.5;

// Values per hidden unit and batch row kept by the forward cache: the dense output, the
// rectifier input, the rectifier output, the dropout mask and the layer output; the standardised
// values with batch normalisation and the gate with gates.
double cached_per_hidden_unit(const NetworkOptions& options) {
  return 5.0 + options.batch_norm + options.gates;
}

// Matrices the size of the widest layer alive at once in the backward pass: the incoming
// gradient, its masked and gated forms, the rectifier slope, the batch-normalisation
// intermediates and the gradient passed down.
constexpr double kBackwardPerUnit = 8;
// Per batch row, the input side: the projected input, the interaction layer's output and its
// scores (each at most d_0 wide); and the output side: the network output, the objective's
// gradient, the loss terms and the gradient passed down (each n_outputs wide).
constexpr double kInputSidePerUnit = 3;
constexpr double kOutputSidePerUnit = 4;

// Matrices the size of the widest layer alive at once in an inference pass: the layer input,
// the dense output and the rectifier output; the skip term's product with residual matrices and
// the gate's product and sigmoid with gates.
double inference_per_unit(const NetworkOptions& options) {
  return 3.0 + options.residual + 2.0 * options.gates;
}

// Per inference row: the dense output, the output activation and the loss terms or the returned
// copy, each n_outputs wide.
constexpr double kInferenceOutputPerUnit = 3;

std::string gigabytes(double bytes) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(1) << bytes / 1e9 << " GB";
  return text.str();
}

double widest(const std::vector<double>& sizes) {
  return sizes.empty() ? 0.0 : *std::max_element(sizes.begin(), sizes.end());
}

double largest_parameter_matrix(const TrainingLayout& layout) {
  const std::vector<double>& sizes = layout.layer_sizes;
  double largest = layout.group_levels * sizes.back();
  if (layout.options.projection) largest = std::max(largest, layout.n_inputs * sizes.front());
  for (std::size_t l = 0; l + 1 < sizes.size(); ++l) {
    largest = std::max(largest, sizes[l] * sizes[l + 1]);
    if (layout.options.gates) largest = std::max(largest, sizes[l + 1] * sizes[l + 1]);
  }
  return largest;
}

// A footprint past the budget, refused with advice for the part that holds most of it.
[[noreturn]] void refuse_footprint(const TrainingFootprint& footprint, double budget_bytes) {
  const std::pair<double, const char*> parts[] = {
      {footprint.parameters,
       "the parameters and their copies: use smaller hidden_sizes, projection_dim, n_outputs or "
       "group_levels"},
      {footprint.layers, "the bookkeeping of every layer: use fewer hidden_sizes"},
      {footprint.histories, "the per-epoch histories: use fewer epochs"},
      {footprint.data,
       "the training and validation copies of the rows: use fewer rows of x or fewer "
       "validation_rows"},
      {footprint.batch,
       "one batch's activations: use a smaller batch_size or fewer or narrower hidden_sizes"},
      {footprint.validation,
       "scoring the validation rows: use fewer validation_rows, a smaller validation_fraction "
       "or narrower hidden_sizes"}};
  const auto* largest =
      std::max_element(std::begin(parts), std::end(parts),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
  throw std::invalid_argument("training would hold about " + gigabytes(footprint.total_bytes()) +
                              ", more than the " + gigabytes(budget_bytes) +
                              " it may use (half of what this process can have); most of it is " +
                              largest->second);
}

}  // namespace

double memory_budget_bytes() {
  double available = std::numeric_limits<double>::infinity();
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && page_size > 0) available = static_cast<double>(pages) * page_size;
  // `ulimit -v` and `ulimit -d` make an allocation fail long before physical memory runs out.
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit limit;
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      available = std::min(available, static_cast<double>(limit.rlim_cur));
    }
  }
  return available / 2.0;
}

double TrainingFootprint::total_bytes() const {
  return parameters + layers + histories + data + batch + validation;
}

// A hidden layer holds its weights and at most seven vectors of its width: the biases, gamma,
// beta, the running mean and variance, the residual biases (present only where the skip changes
// width) and the gate biases (only with gates); with residual or gate switches on, a residual
// matrix (absent for an identity skip) and a square gate matrix. The output layer holds weights
// and biases only.
double parameter_count(const TrainingLayout& layout) {
  const std::vector<double>& sizes = layout.layer_sizes;
  const NetworkOptions& options = layout.options;
  const std::size_t n_hidden = sizes.size() - 2;
  double count = 0.0;
  for (std::size_t l = 0; l < n_hidden; ++l) {
    const double fan_in = sizes[l];
    const double width = sizes[l + 1];
    count += fan_in * width + 7.0 * width;
    if (options.residual) count += fan_in * width;
    if (options.gates) count += width * width;
  }
  count += sizes[n_hidden] * sizes.back() + sizes.back();
  const double d0 = sizes.front();
  if (options.interaction) count += 2.0 * d0;
  if (options.projection) count += (layout.n_inputs + 1.0) * d0;
  return count + layout.group_levels * sizes.back();
}

TrainingFootprint training_footprint(const TrainingLayout& layout) {
  const std::vector<double>& sizes = layout.layer_sizes;
  const double d0 = sizes.front();
  const double n_outputs = sizes.back();
  double hidden_units = 0.0;
  for (std::size_t l = 1; l + 1 < sizes.size(); ++l) hidden_units += sizes[l];

  TrainingFootprint footprint;
  footprint.parameters = kBytesPerEntry * (kParameterCopies * parameter_count(layout) +
                                           kUpdateScratch * largest_parameter_matrix(layout));
  footprint.layers = static_cast<double>(sizes.size() - 1) * kHeadersPerLayer * sizeof(arma::mat);
  footprint.histories = kBytesPerEntry * kHistoryCopies * layout.epochs;
  footprint.data = kBytesPerEntry * ((layout.n_rows + layout.n_valid) * layout.data_columns +
                                     kRowOrderEntries * layout.n_rows);
  footprint.batch = kBytesPerEntry * layout.batch_rows *
                    (layout.data_columns + kInputSidePerUnit * d0 +
                     cached_per_hidden_unit(layout.options) * hidden_units +
                     kBackwardPerUnit * widest(sizes) + kOutputSidePerUnit * n_outputs);
  footprint.validation =
      kBytesPerEntry * inference_entries(layout.n_valid, widest(sizes), n_outputs, layout.options);
  return footprint;
}

void check_training_size(const TrainingLayout& layout, double budget_bytes) {
  if (layout.epochs > kMaxBufferEntries) {
    std::ostringstream message;
    message << std::fixed << std::setprecision(0) << "epochs: " << layout.epochs
            << " epochs would need history buffers of as many entries; at most "
            << kMaxBufferEntries << " can be recorded";
    throw std::invalid_argument(message.str());
  }
  const double parameters = parameter_count(layout);
  if (parameters > kMaxBufferEntries) {
    std::ostringstream message;
    message << std::fixed << std::setprecision(0) << "the network would have about " << parameters
            << " parameters; at most " << kMaxBufferEntries
            << " can be trained (check hidden_sizes, projection_dim, n_outputs and group_levels)";
    throw std::invalid_argument(message.str());
  }
  if (layout.batch_rows * widest(layout.layer_sizes) > kMaxBufferEntries) {
    std::ostringstream message;
    message << std::fixed << std::setprecision(0) << "batch_size times the widest layer exceeds "
            << kMaxBufferEntries << " entries; use smaller batches or narrower layers";
    throw std::invalid_argument(message.str());
  }
  const TrainingFootprint footprint = training_footprint(layout);
  if (footprint.total_bytes() > budget_bytes) refuse_footprint(footprint, budget_bytes);
}

double inference_entries(double rows, double widest_layer, double n_outputs,
                         const NetworkOptions& options) {
  return rows * (inference_per_unit(options) * widest_layer + kInferenceOutputPerUnit * n_outputs);
}

void check_prediction_size(const MLPParams& params, const NetworkOptions& options,
                           arma::uword n_rows, arma::uword n_cols, double budget_bytes) {
  double widest_layer = std::max<double>(n_cols, params.proj_weights.n_cols);
  for (const arma::mat& weights : params.weights) {
    widest_layer = std::max<double>(widest_layer, weights.n_cols);
  }
  const double n_outputs = params.weights.empty() ? 0.0 : params.weights.back().n_cols;
  const double bytes = kBytesPerEntry * inference_entries(n_rows, widest_layer, n_outputs, options);
  if (bytes > budget_bytes) {
    throw std::invalid_argument("predicting " + std::to_string(n_rows) +
                                " rows at once would hold about " + gigabytes(bytes) +
                                ", more than the " + gigabytes(budget_bytes) +
                                " it may use (half of what this process can have); pass fewer rows "
                                "of x per call, or use a narrower network");
  }
}

}  // namespace tessarok
