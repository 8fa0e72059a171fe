#!/usr/bin/env bash
# Installs what the tests need, then runs every test: the C++ core tests, the
# fuzzer over its regression files and seeds, and the Python tests.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
command -v clang++ >/dev/null || missing+=(clang)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || missing+=(libclang-rt-14-dev)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

python3 -m pip install -q ".[test]"

echo "== C++ tests"
cmake -S . -B build-tests -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTRATAFILE_TESTS=ON -DSTRATAFILE_PYTHON=OFF >/dev/null
cmake --build build-tests
ctest --test-dir build-tests --output-on-failure

if [ -x fuzz/run_regressions.sh ]; then
  echo "== fuzzer over regressions and seeds"
  fuzz/run_regressions.sh
fi

echo "== Python tests"
python3 -m pytest -q tests/python

# The wheel as users install it: built once, then installed and tested on
# CPython 3.11, 3.12 and 3.13 in fresh environments (see tests/wheels.sh).
# STRATAFILE_SKIP_WHEELS=1 skips this step.
if [ "${STRATAFILE_SKIP_WHEELS:-0}" = 1 ]; then
  echo "== wheels: skipped (STRATAFILE_SKIP_WHEELS=1)"
else
  echo "== wheels: one stable-ABI wheel, tested on each CPython"
  bash tests/wheels.sh
fi
