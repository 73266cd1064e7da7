#!/bin/sh
# Checks that the C++ sources under src/ and tests/cpp/ follow .clang-format; exits non-zero on
# any difference. To fix: clang-format -i on the files it names.
set -e
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null 2>&1; then
  apt-get update && apt-get install -y clang-format
fi
find src tests/cpp \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --style=file --dry-run --Werror
