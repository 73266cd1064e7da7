#!/usr/bin/env bash
# Installs the programs the benchmarks compare tessarok with, outside the package's own
# dependencies: Debian's PyTorch and scikit-learn for the system Python, and RSNNS (plus nnet
# when R lacks it) from CRAN into a benchmark-only R library. Safe to run again: it installs only
# what is missing, and a contender that cannot be installed is reported and later skipped by the
# benchmark rather than stopping it.
#
# Usage: tools/install_bench_contenders.sh <benchmark R library>
set -uo pipefail

bench_lib=${1:?give the benchmark R library, e.g. build/bench-lib}
mkdir -p "$bench_lib"

# Debian's python3-* packages install for /usr/bin/python3, not for whatever python3 comes first
# on PATH (pyenv and virtual environments have their own site-packages).
python=/usr/bin/python3
missing_deb=()
for pkg in python3-torch python3-sklearn; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
    missing_deb+=("$pkg")
done
if [ "${#missing_deb[@]}" -gt 0 ]; then
  if command -v apt-get >/dev/null && [ "$(id -u)" = 0 ]; then
    apt-get update -qq
    for pkg in "${missing_deb[@]}"; do
      candidate=$(apt-cache policy "$pkg" | awk '/Candidate:/ {print $2}')
      if [ -z "$candidate" ] || [ "$candidate" = "(none)" ]; then
        echo "bench setup: Debian offers no $pkg here; its contender will be skipped"
        continue
      fi
      echo "bench setup: installing $pkg $candidate"
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$pkg" \
        >/dev/null || echo "bench setup: installing $pkg failed; its contender will be skipped"
    done
  else
    echo "bench setup: ${missing_deb[*]} missing and apt-get is not usable (needs root)"
  fi
fi
for module in torch sklearn; do
  "$python" -c "import $module" 2>/dev/null || echo "bench setup: $python cannot import $module"
done

R_LIBS="$bench_lib" Rscript "$(dirname "$0")/install_cran_into.R" "$bench_lib" RSNNS nnet
