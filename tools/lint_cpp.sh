#!/bin/sh
# Checks that the C++ sources under src/ and tests/cpp/, and the C helpers of bench/ and tools/,
# follow .clang-format; exits non-zero on any difference. To fix: clang-format -i on the files
# it names.
set -e
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null 2>&1; then
  echo "C++ lint: clang-format is not installed; tools/setup.sh (make setup) installs it" >&2
  exit 1
fi
sources() {
  find src tests/cpp bench tools \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) "$@"
}
sources -print0 | xargs -0 clang-format --style=file --dry-run --Werror
echo "C++ lint: all $(sources | wc -l) files follow .clang-format"
