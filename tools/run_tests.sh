#!/usr/bin/env bash
# Runs the C++ and R linters, the C++ core tests, the R tests against the installed package, a
# short crash fuzz of the native routines, the demo and R CMD check without tests, then prints one
# closing line "N passed, N failed" over all six. Exits non-zero on any failure.
set -u
cd "$(dirname "$0")/.."

# Bit-identity checks compare reruns; OpenBLAS results differ in the last bits across thread
# counts, so the thread count is fixed.
export OPENBLAS_NUM_THREADS=1

mkdir -p build

# The two linters count as one test: it passes when neither reports anything. Both always run,
# so that one run shows every finding. First, because it takes seconds and needs no build.
lint_passed=0
lint_failed=0
lint_cpp_status=0
lint_r_status=0
bash tools/lint_cpp.sh >build/lint.log 2>&1 || lint_cpp_status=$?
Rscript --vanilla tools/lint_r.R >>build/lint.log 2>&1 || lint_r_status=$?
if [ "$lint_cpp_status" -eq 0 ] && [ "$lint_r_status" -eq 0 ]; then
  lint_passed=1
  grep "lint:" build/lint.log
else
  lint_failed=1
  cat build/lint.log
fi

cpp_passed=0
cpp_failed=0
if cmake -S tests/cpp -B build/cpp -DCMAKE_BUILD_TYPE=RelWithDebInfo >build/cmake.log 2>&1 &&
   cmake --build build/cpp -j2 >>build/cmake.log 2>&1; then
  (cd build/cpp && ctest --output-on-failure) | tee build/ctest.log
  summary=$(grep -E "tests passed, [0-9]+ tests failed out of" build/ctest.log | tail -n 1)
  if [ -n "$summary" ]; then
    cpp_failed=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$summary")
    cpp_total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$summary")
    cpp_passed=$((cpp_total - cpp_failed))
  else
    cpp_failed=1
  fi
else
  cat build/cmake.log
  echo "C++ test build failed"
  cpp_failed=1
fi

Rscript --vanilla tools/run_r_tests.R build/r_counts.txt
if [ -s build/r_counts.txt ]; then
  read -r r_passed r_failed <build/r_counts.txt
else
  r_passed=0
  r_failed=1
fi

# A short crash fuzz of the native routines counts as one more test (`make fuzz` runs the long one).
fuzz_passed=0
fuzz_failed=0
if Rscript --vanilla tools/fuzz_native.R 300 >build/fuzz-short.log 2>&1; then
  fuzz_passed=1
else
  fuzz_failed=1
  cat build/fuzz-short.log
fi
grep "^fuzz:" build/fuzz-short.log

# The demo is the main job a newcomer runs, so it counts as one more test: it passes when it
# ends without error and has drawn every one of its pictures (about 10 seconds).
demo_pictures="boston_loss_curves boston_predicted_vs_observed fgl_probability_of_true_type
               pbc_survival_curves"
pictures_drawn() {
  local name
  for name in $demo_pictures; do
    [ -s "$1/$name.png" ] || { echo "demo: $name.png was not drawn"; return 1; }
  done
}
demo_passed=0
demo_failed=0
demo_dir=$(mktemp -d)
if Rscript --vanilla demo/tessarok_demo.R "$demo_dir" >build/demo.log 2>&1 &&
   pictures_drawn "$demo_dir"; then
  demo_passed=1
  echo "demo: every section ran, $(ls "$demo_dir" | wc -l) pictures drawn"
else
  demo_failed=1
  cat build/demo.log
fi
rm -rf "$demo_dir"

# R CMD check without its tests (the R suite above ran them) counts as one more test: it
# fails on any error or warning (notes pass), and on a vignette that fails to build (R CMD build
# runs them). About 4 minutes on two idle cores, the vignettes 40 seconds of it; 7 or more
# when the cores are shared.
check_passed=0
check_failed=0
if make --no-print-directory check CHECK_FLAGS=--no-tests >build/check.log 2>&1 &&
   grep -q "^Status: \(OK\|[0-9]* NOTEs\?\)$" build/check.log; then
  check_passed=1
else
  check_failed=1
  cat build/check.log
fi
grep "^Status:" build/check.log

echo "lint: ${lint_passed} passed, ${lint_failed} failed; C++: ${cpp_passed} passed," \
     "${cpp_failed} failed; R: ${r_passed} passed, ${r_failed} failed; fuzz: ${fuzz_passed} passed," \
     "${fuzz_failed} failed; demo: ${demo_passed} passed, ${demo_failed} failed;" \
     "R CMD check: ${check_passed} passed, ${check_failed} failed"
passed=$((lint_passed + cpp_passed + r_passed + fuzz_passed + demo_passed + check_passed))
failed=$((lint_failed + cpp_failed + r_failed + fuzz_failed + demo_failed + check_failed))
echo "${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ]
