#!/usr/bin/env bash
# Installs what the real-data benchmark (bench/real_data.R) needs beyond the package's own
# dependencies, into the benchmark-only R library: the random forest (ranger), nnet and the
# boosting libraries (LightGBM; gbm for Cox boosting) as contenders, and the CRAN data packages
# that hold some of its data sets. Safe to run again: it installs only what is missing; a
# package that cannot be installed is reported, and the benchmark then skips the contender or
# data sets that need it.
#
# Usage: tools/install_real_data_contenders.sh <benchmark R library>
set -uo pipefail

bench_lib=${1:?give the benchmark R library, e.g. build/bench-lib}
mkdir -p "$bench_lib"

R_LIBS="$bench_lib" Rscript "$(dirname "$0")/install_cran_into.R" "$bench_lib" \
  ranger nnet modeldata mlbench insuranceData pscl gbm lightgbm
