# Values the native core fixes that the R layer repeats: it computes the core's losses and means
# for its warnings and scales, sizes its chunks of rows by the core's blocks, and refuses sizes
# before calling the core. Each is written once here and once in C++, and
# tests/testthat/fixtures/shared_constants.csv holds the two to the same value (an R test and a
# C++ test read it). This file collates before the files that compute with them at load time.

# No buffer sized by an argument may pass 2^28 doubles (2 GiB).
max_buffer_entries <- 2^28

# The cross-entropy losses bound each probability to this range, so that log(p) and log(1 - p)
# stay finite.
probability_floor <- 1e-9
probability_ceiling <- 0.999999999

# The Poisson loss takes the logarithm of the mean floored here.
poisson_rate_floor <- 1e-12

# The native Poisson output clamps the log mean to this range before exp(): every R-side
# computation of a Poisson mean from the network's linear predictor clamps alike.
poisson_log_mean_range <- c(lower = -50, upper = 20)

# The discrete-time loss weighs a row by the inverse of a censoring survival, or by the largest
# weight when the survival is below the floor, rather than dividing by (almost) zero.
censoring_survival_floor <- 1e-8
largest_censoring_weight <- 1e8

# Adam's epsilon, added to the root of the second moment: a gradient this small barely moves
# its parameter.
adam_epsilon <- 1e-8

# Rows the native prediction routine passes through the network at once.
prediction_block_rows <- 4096L

# Rows one prediction pass of the R layer prepares unless the option
# tessarok.prediction_chunk_rows says otherwise: a multiple of the native block, so that chunks
# split the rows where the native blocks do.
default_prediction_chunk_rows <- 16L * prediction_block_rows

# Bytes of one matrix header of the native core (sizeof(arma::mat) in its build), which the
# memory estimate counts for every layer of every parameter copy.
matrix_header_bytes <- 176
