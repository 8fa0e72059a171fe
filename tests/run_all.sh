#!/usr/bin/env bash
# Installs what the tests need, builds the docs site, then runs every test: the
# C++ core tests, the fuzzer over its regression files and seeds, and the
# Python tests.
#
# Needs Python 3.11 or newer, in a virtual environment when the system's
# Python is managed by the system (Debian, Ubuntu). Missing Debian packages
# are installed with apt-get: directly as root, through sudo otherwise; with
# neither, the script names them and stops. Builds go to build/.
#
#   FUZZ_SECONDS  length of the short fuzz (default 30; 0 skips it)
set -euo pipefail
cd "$(dirname "$0")/.."

die() {
  echo "tests/run_all.sh: $*" >&2
  exit 1
}

# Python first: it is the quickest to check and needs no packages.
python3 - <<'EOF' || exit 1
import os, sys, sysconfig
if sys.version_info < (3, 11):
    sys.exit(f"tests/run_all.sh: needs Python 3.11 or newer, python3 is {sys.version.split()[0]}")
managed = os.path.isfile(os.path.join(sysconfig.get_path("stdlib"), "EXTERNALLY-MANAGED"))
if managed and sys.prefix == sys.base_prefix:
    sys.exit("tests/run_all.sh: python3 is the system's Python, which pip does not install into;"
             " make and activate a virtual environment first:\n"
             "  python3 -m venv .venv && . .venv/bin/activate")
EOF

links_libfuzzer() {
  local dir status=0
  dir=$(mktemp -d)
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }' >"$dir/f.cpp"
  clang++ -fsanitize=fuzzer "$dir/f.cpp" -o "$dir/f" >/dev/null 2>&1 || status=1
  rm -rf "$dir"
  return $status
}

# libFuzzer ships apart from clang, in a package named for clang's major
# version (libclang-rt-N-dev; libclang-common-N-dev on older releases).
fuzzer_runtime_package() {
  local v=""
  if command -v clang++ >/dev/null; then
    v=$(clang++ -dumpversion)
    v=${v%%.*}
  elif command -v apt-cache >/dev/null; then
    v=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1)
  fi
  v=${v:-14}
  if command -v apt-cache >/dev/null && ! apt-cache show "libclang-rt-$v-dev" >/dev/null 2>&1 &&
    apt-cache show "libclang-common-$v-dev" >/dev/null 2>&1; then
    echo "libclang-common-$v-dev"
  else
    echo "libclang-rt-$v-dev"
  fi
}

missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v ninja >/dev/null || missing+=(ninja-build)
command -v c++ >/dev/null || missing+=(g++)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
command -v clang++ >/dev/null || missing+=(clang)
command -v pngcheck >/dev/null || missing+=(pngcheck)  # second opinion on the PNG writer's files
command -v identify >/dev/null || missing+=(imagemagick) # another reader of the files stratafile.save writes
# Ghostscript's ICC profiles: a SWOP CMYK profile for the --srgb check.
[ -f /usr/share/color/icc/ghostscript/default_cmyk.icc ] || missing+=(libgs-common)
# The aarch64 wheel's tests run under emulation.
if [ "${STRATAFILE_SKIP_WHEELS:-0}" != 1 ]; then
  command -v qemu-aarch64 >/dev/null || missing+=(qemu-user)
fi
need_runtime=0
if ! command -v clang++ >/dev/null || ! links_libfuzzer; then
  need_runtime=1
fi

if [ ${#missing[@]} -gt 0 ] || [ $need_runtime = 1 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    as_root=()
  elif command -v sudo >/dev/null; then
    as_root=(sudo)
  else
    [ $need_runtime = 0 ] || missing+=("$(fuzzer_runtime_package)")
    die "these Debian packages are missing: ${missing[*]}
install them as root (apt-get install ${missing[*]}), then run this again"
  fi
  if ! command -v apt-get >/dev/null; then
    [ $need_runtime = 0 ] || missing+=("$(fuzzer_runtime_package)")
    die "no apt-get here; install these packages (Debian names) or their equivalents: ${missing[*]}"
  fi
  [ ${#as_root[@]} -eq 0 ] || sudo -v # any password prompt before the output goes to the log
  mkdir -p build
  log=build/apt.log
  # The package lists come first: on a fresh machine they are empty, and the
  # runtime's name is looked up in them.
  "${as_root[@]}" apt-get update -q >"$log" 2>&1 || { cat "$log" >&2; die "apt-get update failed"; }
  [ $need_runtime = 0 ] || missing+=("$(fuzzer_runtime_package)")
  echo "== installing Debian packages${as_root:+ with sudo}: ${missing[*]}"
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${missing[@]}" >>"$log" 2>&1 || { cat "$log" >&2; die "apt-get install failed (log in $log)"; }
fi

echo "== installing the package with its test extras"
# Built as users build it, but with warnings as errors, so a new one fails here.
PIP_DISABLE_PIP_VERSION_CHECK=1 python3 -m pip install -q -C cmake.define.STRATAFILE_WERROR=ON ".[test]"

# The docs site: a broken link or a page missing from the navigation fails here.
mkdir -p build
if NO_MKDOCS_2_WARNING=1 python3 -m mkdocs build --strict --site-dir build/site >build/mkdocs.log 2>&1; then
  echo "== docs: built into build/site"
else
  cat build/mkdocs.log >&2
  die "mkdocs build --strict failed (log in build/mkdocs.log)"
fi

echo "== C++ tests"
cmake -S . -B build/tests -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTRATAFILE_TESTS=ON -DSTRATAFILE_PYTHON=OFF >/dev/null
cmake --build build/tests
ctest --test-dir build/tests --output-on-failure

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
  echo "== wheels: the Linux wheels, tested on each CPython and on aarch64"
  bash tests/wheels.sh
fi

echo "== all tests passed in $((SECONDS / 60)) min $((SECONDS % 60)) s"
