#!/usr/bin/env bash
# Runs the C++ core tests, the R tests against the installed package and a short crash fuzz of
# the native routines, then prints one closing line "N passed, N failed" over all three. Exits
# non-zero on any failure.
set -u
cd "$(dirname "$0")/.."

# Bit-identity checks compare reruns; OpenBLAS results differ in the last bits across thread
# counts, so the thread count is fixed.
export OPENBLAS_NUM_THREADS=1

mkdir -p build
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

echo "C++: ${cpp_passed} passed, ${cpp_failed} failed; R: ${r_passed} passed, ${r_failed} failed;" \
     "fuzz: ${fuzz_passed} passed, ${fuzz_failed} failed"
passed=$((cpp_passed + r_passed + fuzz_passed))
failed=$((cpp_failed + r_failed + fuzz_failed))
echo "${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ]
