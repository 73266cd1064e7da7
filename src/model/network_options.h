// The switches that select which parts of a network take part in a pass. The forward passes,
// the losses, the evaluation and the backward pass of one network all receive the same values,
// so they travel together instead of as six loose arguments whose order is easy to swap.
#pragma once

namespace tessarok {

struct NetworkOptions {
  int output_code = 0;      // 0 squared error, 1 sigmoid, 3 survival, 4 Poisson, other: softmax
  bool residual = false;
  bool gates = false;
  bool interaction = false;
  bool batch_norm = false;
  bool projection = false;  // projection_dim > 0
};

}  // namespace tessarok
