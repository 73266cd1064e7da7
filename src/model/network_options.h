// The switches that select which parts of a network take part in a pass. The forward passes,
// the losses, the evaluation and the backward pass of one network all receive the same values,
// so they travel together instead of as six loose arguments whose order is easy to swap.
#pragma once

namespace tessarok {

// The output activation and its loss. The values are the output codes R passes; the binding
// converts a code once (an unlisted code is softmax).
enum class OutputKind { squared_error = 0, logistic = 1, softmax = 2, survival = 3, poisson = 4 };

struct NetworkOptions {
  OutputKind output = OutputKind::squared_error;
  bool residual = false;
  bool gates = false;
  bool interaction = false;
  bool batch_norm = false;
  bool projection = false;  // projection_dim > 0
};

}  // namespace tessarok
