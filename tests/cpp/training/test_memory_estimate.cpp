#include <gtest/gtest.h>
#include <sys/resource.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/init_params.h"
#include "support/csv_table.h"
#include "training/memory_estimate.h"
#include "training/train_network.h"

using namespace tessarok;

namespace {

// The values a parameter set stores, over every field of the list.
double stored_values(const MLPParams& p) {
  double count = 0.0;
  for_each_field(p, [&count](const char*, const auto& field) {
    for (std::size_t i = 0; i < entry_count(field); ++i) count += field_entry(field, i).n_elem;
  });
  return count;
}

TrainingLayout layout_of(std::vector<double> sizes, NetworkOptions options, double n_inputs,
                         double group_levels) {
  TrainingLayout layout;
  layout.layer_sizes = std::move(sizes);
  layout.options = options;
  layout.n_inputs = n_inputs;
  layout.group_levels = group_levels;
  return layout;
}

// The message of the std::invalid_argument that `call` throws, or "" when it throws none.
template <typename Call>
std::string refusal(Call call) {
  try {
    call();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "";
}

// The layout of a large but ordinary run: 1e6 rows of 100 columns, two layers of 256, batches of
// 1024 and a tenth of the rows for validation, with 100 epochs.
TrainingLayout ordinary_large_run() {
  TrainingLayout layout = layout_of({100, 256, 256, 1}, NetworkOptions{}, 100, 0);
  layout.n_rows = 1e6;
  layout.n_valid = 1e5;
  layout.data_columns = 100 + 1 + 1 + 1;
  layout.batch_rows = 1024;
  layout.epochs = 100;
  return layout;
}

}  // namespace

// The count is exact when every switch is on and every hidden layer changes width (so that each
// has its residual matrix and all seven vectors), and an upper bound otherwise.
TEST(MemoryEstimate, ParameterCountBoundsWhatInitialisationStores) {
  struct Case {
    std::vector<arma::uword> sizes;
    NetworkOptions options;
    arma::uword projection_inputs;
    std::vector<arma::uword> group_levels;
  };
  const NetworkOptions plain{};
  const NetworkOptions everything{OutputKind::squared_error, true, true, true, true, true};
  const Case cases[] = {
      {{4, 1}, plain, 0, {}},
      {{4, 5, 3, 2}, plain, 0, {}},
      {{4, 4, 4, 2}, {OutputKind::squared_error, true, false, false, true, false}, 0, {}},
      {{3, 5, 7, 2}, everything, 9, {4, 6}}};
  for (const Case& c : cases) {
    const MLPParams params = init_params(c.sizes, c.options, c.projection_inputs, c.group_levels);
    double levels = 0;
    for (const arma::uword n : c.group_levels) levels += n;
    const std::vector<double> sizes(c.sizes.begin(), c.sizes.end());
    const double bound = parameter_count(layout_of(sizes, c.options, c.projection_inputs, levels));
    EXPECT_GE(bound, stored_values(params)) << "layout with " << c.sizes.size() << " sizes";
  }
  const MLPParams all_on = init_params({3, 5, 7, 2}, everything, 9, {4, 6});
  EXPECT_EQ(parameter_count(layout_of({3, 5, 7, 2}, everything, 9, 10)), stored_values(all_on));
}

TEST(MemoryEstimate, AnOrdinaryLargeRunFitsInFourGigabytes) {
  const TrainingFootprint footprint = training_footprint(ordinary_large_run());
  EXPECT_LT(footprint.total_bytes(), 4e9);
  // The copies of the rows and the validation pass are what such a run holds.
  EXPECT_GT(footprint.data + footprint.validation, 0.9 * footprint.total_bytes());
  EXPECT_NO_THROW(check_training_size(ordinary_large_run(), 4e9));
}

TEST(MemoryEstimate, APastBudgetRefusalNamesTheArgumentsOfTheLargestPart) {
  struct Case {
    const char* what;
    void (*grow)(TrainingLayout&);
    const char* advice;
  };
  const Case cases[] = {
      {"wide layers",
       [](TrainingLayout& l) {
         l.layer_sizes = {100, 12000, 12000, 1};
         l.n_valid = 0;
       },
       "smaller hidden_sizes, projection_dim"},
      {"many epochs", [](TrainingLayout& l) { l.epochs = 2e8; }, "fewer epochs"},
      {"many narrow layers",
       [](TrainingLayout& l) {
         l.layer_sizes.insert(l.layer_sizes.begin() + 1, 3e6, 1.0);
         l.batch_rows = 1;
       },
       "fewer hidden_sizes"},
      {"many rows", [](TrainingLayout& l) { l.n_rows = 3e7; }, "fewer rows of x"},
      {"big batches", [](TrainingLayout& l) { l.batch_rows = 1e6; }, "smaller batch_size"},
      {"many validation rows",
       [](TrainingLayout& l) {
         l.layer_sizes = {100, 4096, 1};
         l.n_valid = 1e6;
       },
       "fewer validation_rows"}};
  for (const Case& c : cases) {
    TrainingLayout layout = ordinary_large_run();
    c.grow(layout);
    const double bytes = training_footprint(layout).total_bytes();
    EXPECT_NO_THROW(check_training_size(layout, 1.01 * bytes)) << c.what;
    const std::string message = refusal([&] { check_training_size(layout, 0.99 * bytes); });
    EXPECT_NE(message.find("training would hold about"), std::string::npos) << c.what;
    EXPECT_NE(message.find(c.advice), std::string::npos) << c.what << ": " << message;
  }
}

// Each argument that sizes a buffer on its own is refused before training allocates anything,
// whatever the machine: these would otherwise ask for tens of gigabytes or more.
TEST(MemoryEstimate, TrainingRefusesOversizedArgumentsBeforeAllocating) {
  struct Case {
    const char* what;
    void (*grow)(TrainingConfig&, OutputTerms&);
    const char* message;
  };
  const Case cases[] = {
      {"epochs", [](TrainingConfig& c, OutputTerms&) { c.epochs = 1000000000; },
       "epochs: 1000000000 epochs"},
      {"hidden sizes",
       [](TrainingConfig& c, OutputTerms&) {
         c.hidden_sizes = {100000, 100000};
       },
       "parameters; at most 268435456"},
      {"projection",
       [](TrainingConfig& c, OutputTerms&) {
         c.projection_dim = 1000000000;
         c.network.projection = true;
       },
       "parameters; at most 268435456"},
      {"outputs", [](TrainingConfig& c, OutputTerms&) { c.n_outputs = 2147483647; },
       "parameters; at most 268435456"},
      {"group levels",
       [](TrainingConfig& c, OutputTerms& t) {
         t.group_index.push_back(LevelIndex(20, arma::fill::zeros));
         c.group_levels = {1000000000};
       },
       "parameters; at most 268435456"},
      {"batch times width",
       [](TrainingConfig& c, OutputTerms&) {
         c.hidden_sizes = {20000000};
         c.batch_size = 20;
       },
       "batch_size times the widest layer"},
      {"validation rows times width",
       [](TrainingConfig& c, OutputTerms&) {
         c.hidden_sizes = {10000000};
         c.validation_rows.assign(1000000, 1);
       },
       "fewer validation_rows"}};
  const arma::mat x(20, 2, arma::fill::ones);
  const arma::mat y(20, 1, arma::fill::zeros);
  for (const Case& c : cases) {
    TrainingConfig config;
    config.n_outputs = 1;
    OutputTerms terms;
    c.grow(config, terms);
    config.dropout_rates.zeros(config.hidden_sizes.size());
    std::ostringstream console;
    const std::string message =
        refusal([&] { train_network(x, y, arma::vec(), terms, config, console); });
    EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
  }
}

// A 2 GiB address-space limit halves to a 1 GiB budget, so 1e8 epochs (2.4 GB of histories, past
// the limit) are refused by the estimate rather than failing in the allocator.
TEST(MemoryEstimate, TheBudgetFollowsTheAddressSpaceLimit) {
  const double unlimited = memory_budget_bytes();
  EXPECT_GT(unlimited, 0.0);

  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  struct rlimit lowered = saved;
  lowered.rlim_cur = rlim_t(2) << 30;
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < lowered.rlim_cur) GTEST_SKIP();
  ASSERT_EQ(setrlimit(RLIMIT_AS, &lowered), 0);
  const double limited = memory_budget_bytes();
  TrainingConfig config;
  config.epochs = 100000000;
  std::ostringstream console;
  const std::string message = refusal([&] {
    train_network(arma::mat(4, 1, arma::fill::ones), arma::mat(4, 1, arma::fill::zeros),
                  arma::vec(), OutputTerms(), config, console);
  });
  ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);

  EXPECT_DOUBLE_EQ(limited, std::min(unlimited, double(1 << 30)));
  EXPECT_NE(message.find("fewer epochs"), std::string::npos) << message;
}

// The R layer refuses sizes by its own copy of this estimate: both are held to one table.
TEST(MemoryEstimate, TheFootprintOfEachLayoutIsTheOneTheRLayerComputes) {
  const auto rows = csv_rows(TESSAROK_FOOTPRINT_TABLE);
  for (const auto& fields : rows) {
    ASSERT_EQ(fields.size(), 21u) << fields[0];
    const auto number = [&fields](int i) { return std::stod(fields[i]); };
    TrainingLayout layout;
    std::stringstream sizes(fields[1]);
    for (double size; sizes >> size;) layout.layer_sizes.push_back(size);
    layout.n_inputs = number(2);
    layout.data_columns = number(3);
    layout.n_rows = number(4);
    layout.n_valid = number(5);
    layout.batch_rows = number(6);
    layout.epochs = number(7);
    layout.group_levels = number(8);
    layout.options = {OutputKind::squared_error, number(9) == 1,  number(10) == 1,
                      number(11) == 1,           number(12) == 1, number(13) == 1};
    const TrainingFootprint footprint = training_footprint(layout);
    const double parts[] = {footprint.layers, footprint.parameters, footprint.histories,
                            footprint.data,   footprint.batch,      footprint.validation};
    for (int part = 0; part < 6; ++part) {
      EXPECT_EQ(parts[part], number(14 + part)) << fields[0] << ", part " << part + 1;
    }
    EXPECT_EQ(parameter_count(layout), number(20)) << fields[0];
  }
  EXPECT_GE(rows.size(), 5u);
}

TEST(MemoryEstimate, PredictionIsRefusedWhenItsWidestLayerOverRowsWouldNotFit) {
  MLPParams params;
  params.weights = {arma::mat(3, 4096), arma::mat(4096, 2)};
  const NetworkOptions plain{};
  // 1e6 rows through 4096 units: three matrices of 33 GB each.
  const double bytes = 8.0 * inference_entries(1e6, 4096, 2, plain);
  EXPECT_GT(bytes, 9.8e10);
  EXPECT_NO_THROW(check_prediction_size(params, plain, 1000000, 3, 1.01 * bytes));
  const std::string message =
      refusal([&] { check_prediction_size(params, plain, 1000000, 3, 0.99 * bytes); });
  EXPECT_NE(message.find("predicting 1000000 rows"), std::string::npos) << message;
  // Gates add two matrices of the layer's width, and without a projection x is copied at the
  // input, so a wide x counts as the widest layer.
  const NetworkOptions gated{OutputKind::squared_error, false, true, false, false, false};
  EXPECT_NE(refusal([&] { check_prediction_size(params, gated, 1000000, 3, 1.01 * bytes); }), "");
  EXPECT_NE(refusal([&] { check_prediction_size(params, plain, 1000000, 5000, 1.01 * bytes); }),
            "");
}
