// The training routine and its registered entry.
#include <RcppArmadillo.h>

#include "training/train_network.h"
#include "binding/console_observer.h"
#include "binding/r_values.h"
#include "binding/mode_codes.h"
#include "binding/result_list.h"

namespace tessarok {

namespace {

// Copies the values out of R's storage. R stores an integer NA as the smallest int, so an NA
// arrives as -2147483648 and raises no error.
std::vector<int> int_vector(const Rcpp::IntegerVector& values) {
  return std::vector<int>(values.begin(), values.end());
}

}  // namespace

// Sorts the flat arguments into two bundles: the settings of the run go into `config`, the offset
// and grouping factors into `terms`. It then trains and wraps the result as an R list. Errors
// leave as C++ exceptions, so the caller must be ready to catch them, as the registered entry is.
Rcpp::List tessarok_train_cpp(const arma::mat& x, const arma::mat& y,
                              Rcpp::IntegerVector hidden_sizes, int output_code, int n_outputs,
                              int epochs, int batch_size, double learning_rate,
                              double validation_fraction, bool early_stopping, int patience,
                              double min_delta, int min_epochs, bool residual, bool gates,
                              Rcpp::NumericVector dropout_rates, bool interaction, bool batch_norm,
                              int projection_dim, double ema_decay, std::string lr_schedule,
                              unsigned int /* seed: R's generator is seeded by set.seed() */,
                              bool verbose, int survival_variant, Rcpp::NumericVector time_grid,
                              Rcpp::NumericVector grid_censoring_survival, const arma::mat& offset,
                              Rcpp::List group_index, Rcpp::IntegerVector group_levels,
                              arma::vec group_penalties, Rcpp::IntegerVector validation_rows,
                              const arma::vec& row_weights) {
  TrainingConfig config;
  config.hidden_sizes = int_vector(hidden_sizes);
  // Filled by position, so the order must follow the members of the network options; swapping two
  // neighbouring flags would still compile. The last flag is derived: a projection_dim of 8 gives
  // true, 0 or a negative value gives false.
  config.network = {output_kind_from_code(output_code),
                    residual,
                    gates,
                    interaction,
                    batch_norm,
                    projection_dim > 0};
  config.n_outputs = n_outputs;
  config.epochs = epochs;
  config.batch_size = batch_size;
  config.learning_rate = learning_rate;
  config.validation_fraction = validation_fraction;
  config.early_stopping = early_stopping;
  config.patience = patience;
  config.min_delta = min_delta;
  config.min_epochs = min_epochs;
  config.dropout_rates = read_column(dropout_rates);
  config.projection_dim = projection_dim;
  config.ema_decay = ema_decay;
  config.lr_schedule = schedule_from_name(lr_schedule);
  config.verbose = verbose;
  config.survival.variant = survival_variant_from_code(survival_variant);
  config.survival.time_grid = read_column(time_grid);
  config.survival.grid_censoring_survival = read_column(grid_censoring_survival);
  config.group_levels = int_vector(group_levels);
  config.group_penalties = group_penalties;
  config.validation_rows = int_vector(validation_rows);

  OutputTerms terms;
  terms.offset = offset;
  // The backward pass pairs factor k with group table k and penalty k by position, so this loop
  // keeps the list's order. Swapping two factors in the list alone would give each the other's
  // penalty. An empty list leaves no grouping factors.
  for (R_xlen_t k = 0; k < group_index.size(); ++k) {
    terms.group_index.push_back(read_levels(group_index[k]));
  }

  // The progress lines of `verbose` and a bar redrawn on the same console would garble each
  // other: the lines win.
  ConsoleObserver observer(epochs, progress_requested() && !verbose);
  try {
    // Wrapping the result stays inside the try because it can throw after training has finished:
    // with epochs_run at 0, training_result_list raises a range error.
    return training_result_list(
        train_network(x, y, row_weights, terms, config, Rcpp::Rcout, observer));
  } catch (...) {
    // The catch-all also takes Rcpp's interrupt exception, which does not derive from
    // std::exception. The bare rethrow keeps the exception's type, which END_RCPP needs to tell an
    // interrupt from an error.
    observer.abandon();
    throw;
  }
}

}  // namespace tessarok

// Converts the 32 arguments, trains, and turns any C++ exception into an R error carrying its
// message. Inside the RNG scope every draw continues R's stream, so set.seed() repeats a run.
RcppExport SEXP _tessarok_tessarok_train_cpp(
    SEXP xSEXP, SEXP ySEXP, SEXP hidden_sizesSEXP, SEXP output_codeSEXP, SEXP n_outputsSEXP,
    SEXP epochsSEXP, SEXP batch_sizeSEXP, SEXP learning_rateSEXP, SEXP validation_fractionSEXP,
    SEXP early_stoppingSEXP, SEXP patienceSEXP, SEXP min_deltaSEXP, SEXP min_epochsSEXP,
    SEXP residualSEXP, SEXP gatesSEXP, SEXP dropout_ratesSEXP, SEXP interactionSEXP,
    SEXP batch_normSEXP, SEXP projection_dimSEXP, SEXP ema_decaySEXP, SEXP lr_scheduleSEXP,
    SEXP seedSEXP, SEXP verboseSEXP, SEXP survival_variantSEXP, SEXP time_gridSEXP,
    SEXP grid_censoring_survivalSEXP, SEXP offsetSEXP, SEXP group_indexSEXP, SEXP group_levelsSEXP,
    SEXP group_penaltiesSEXP, SEXP validation_rowsSEXP, SEXP row_weightsSEXP) {
  // The once-per-process seed warning is raised here, before any C++ object exists: under
  // options(warn = 2) R turns it into an error that leaves this frame by longjmp, which must not
  // skip a destructor. The request inside initialisation is then silent.
  tessarok::request_generator_seed();
  BEGIN_RCPP
  Rcpp::RObject result;
  // Loads R's generator state and stores it back on destruction, also when an exception unwinds.
  // `result` is declared earlier and so destroyed later: it keeps the list protected while the
  // state is written back, which can allocate.
  Rcpp::RNGScope rng_scope;
  // A converter for a const reference builds its matrix at once and holds it until the block ends;
  // that matrix may use R's own memory, so it must not be written to. Converters for plain values
  // keep the SEXP and convert when the call below reads them.
  Rcpp::traits::input_parameter<const arma::mat&>::type x(xSEXP);
  Rcpp::traits::input_parameter<const arma::mat&>::type y(ySEXP);
  Rcpp::traits::input_parameter<Rcpp::IntegerVector>::type hidden_sizes(hidden_sizesSEXP);
  Rcpp::traits::input_parameter<int>::type output_code(output_codeSEXP);
  Rcpp::traits::input_parameter<int>::type n_outputs(n_outputsSEXP);
  Rcpp::traits::input_parameter<int>::type epochs(epochsSEXP);
  Rcpp::traits::input_parameter<int>::type batch_size(batch_sizeSEXP);
  Rcpp::traits::input_parameter<double>::type learning_rate(learning_rateSEXP);
  Rcpp::traits::input_parameter<double>::type validation_fraction(validation_fractionSEXP);
  Rcpp::traits::input_parameter<bool>::type early_stopping(early_stoppingSEXP);
  Rcpp::traits::input_parameter<int>::type patience(patienceSEXP);
  Rcpp::traits::input_parameter<double>::type min_delta(min_deltaSEXP);
  Rcpp::traits::input_parameter<int>::type min_epochs(min_epochsSEXP);
  Rcpp::traits::input_parameter<bool>::type residual(residualSEXP);
  Rcpp::traits::input_parameter<bool>::type gates(gatesSEXP);
  Rcpp::traits::input_parameter<Rcpp::NumericVector>::type dropout_rates(dropout_ratesSEXP);
  Rcpp::traits::input_parameter<bool>::type interaction(interactionSEXP);
  Rcpp::traits::input_parameter<bool>::type batch_norm(batch_normSEXP);
  Rcpp::traits::input_parameter<int>::type projection_dim(projection_dimSEXP);
  Rcpp::traits::input_parameter<double>::type ema_decay(ema_decaySEXP);
  Rcpp::traits::input_parameter<std::string>::type lr_schedule(lr_scheduleSEXP);
  // Read at once, ahead of the deferred conversions, so a bad seed is reported before a bad
  // `epochs`.
  const unsigned int seed = tessarok::read_seed(seedSEXP);
  Rcpp::traits::input_parameter<bool>::type verbose(verboseSEXP);
  Rcpp::traits::input_parameter<int>::type survival_variant(survival_variantSEXP);
  Rcpp::traits::input_parameter<Rcpp::NumericVector>::type time_grid(time_gridSEXP);
  Rcpp::traits::input_parameter<Rcpp::NumericVector>::type grid_censoring_survival(
      grid_censoring_survivalSEXP);
  Rcpp::traits::input_parameter<const arma::mat&>::type offset(offsetSEXP);
  Rcpp::traits::input_parameter<Rcpp::List>::type group_index(group_indexSEXP);
  Rcpp::traits::input_parameter<Rcpp::IntegerVector>::type group_levels(group_levelsSEXP);
  Rcpp::traits::input_parameter<arma::vec>::type group_penalties(group_penaltiesSEXP);
  Rcpp::traits::input_parameter<Rcpp::IntegerVector>::type validation_rows(validation_rowsSEXP);
  Rcpp::traits::input_parameter<const arma::vec&>::type row_weights(row_weightsSEXP);
  // The deferred conversions run while these arguments are evaluated, so a type error can still
  // surface here, before training starts. Arguments match by position: neighbours of one type,
  // such as epochs and batch_size, could be swapped without a compile error.
  result = tessarok::tessarok_train_cpp(
      x, y, hidden_sizes, output_code, n_outputs, epochs, batch_size, learning_rate,
      validation_fraction, early_stopping, patience, min_delta, min_epochs, residual, gates,
      dropout_rates, interaction, batch_norm, projection_dim, ema_decay, lr_schedule, seed, verbose,
      survival_variant, time_grid, grid_censoring_survival, offset, group_index, group_levels,
      group_penalties, validation_rows, row_weights);
  return result;
  // Closes the try block that BEGIN_RCPP opened. The objects declared inside it are destroyed
  // before a handler runs, so passing the error on to R skips no destructor.
  END_RCPP
}
