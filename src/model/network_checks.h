// Checks that a parameter set has every per-layer entry the enabled options will index, so a
// malformed model ends in an error instead of a read past the end of a sequence.
#pragma once

#include "mlp_params.h"
#include "network_options.h"

void check_network_layout(const MLPParams& params, const NetworkOptions& options);
