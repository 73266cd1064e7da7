#include <gtest/gtest.h>

#include <cstddef>

#include "binding/predict_arguments.h"

using namespace tessarok;

// The registered prediction routine takes its 24 arguments in a fixed order; the positions laid
// out from the field list must be those (1-based: the rows, fields 2-15, options 16-21, offset
// 22, group_weights 23, group index 24). A field added or moved in the list shows here first.
TEST(PredictArguments, TheLayoutFromTheFieldListIsTheRoutinesFixedOrder) {
  namespace at = predict_argument;
  struct Case {
    const char* argument;
    std::size_t position;
    std::size_t expected;
  };
  const Case cases[] = {{"x", at::x, 0},
                        {"first model field (weights)", at::first_network_field, 1},
                        {"output_code", at::output_code, 15},
                        {"projection_dim", at::projection_dim, 20},
                        {"offset", at::offset, 21},
                        {"group_weights", at::first_output_term_field, 22},
                        {"group_index", at::group_index, 23},
                        {"argument count", at::count, 24}};
  for (const Case& c : cases) EXPECT_EQ(c.position, c.expected) << c.argument;
  EXPECT_EQ(at::network_fields + at::output_term_fields, 15u);
}
