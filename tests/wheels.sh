#!/usr/bin/env bash
# The wheel as users get it: tools/build_wheel.sh builds the wheels once (sdist,
# the wheels from the sdist, manylinux repair, audits), then the x86_64
# manylinux one (glibc 2.17, built with zig, not the machine's compiler) is
# installed into a fresh virtual environment of each CPython, with no compiler
# on the PATH and binary packages only, and the Python tests run against the
# installed copy.
#
#   bash tests/wheels.sh
#   STRATAFILE_WHEEL_PYTHONS="python3.11 /opt/py314/bin/python3.14" bash tests/wheels.sh
#
# The interpreters default to CPython 3.11, 3.12 and 3.13, each found on the
# PATH or among pyenv's versions; a missing one is a failure. Everything is
# written below build/wheels. tests/run_all.sh runs this as its last step.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
base=$root/build/wheels
compilers=(cc c++ gcc g++ clang clang++ x86_64-linux-gnu-gcc x86_64-linux-gnu-g++)

fail() {
  echo "wheels: $*" >&2
  exit 1
}

# find_python VERSION: a CPython of exactly VERSION (e.g. 3.12), from the
# PATH or from pyenv's versions (whose shims may not point at it).
find_python() {
  local version=$1 pyenv_root candidate
  local candidates=("python$version")
  pyenv_root=$(pyenv root 2>/dev/null || echo "${PYENV_ROOT:-$HOME/.pyenv}")
  mapfile -t -O 1 candidates < <(compgen -G "$pyenv_root/versions/$version.*/bin/python$version" | sort -rV)
  for candidate in "${candidates[@]}"; do
    if "$candidate" -c 'import sys; sys.exit(sys.version_info[:2] != tuple(map(int, sys.argv[1].split("."))))' \
      "$version" >/dev/null 2>&1; then
      echo "$candidate"
      return 0
    fi
  done
  return 1
}

if [ -n "${STRATAFILE_WHEEL_PYTHONS:-}" ]; then
  read -r -a pythons <<<"$STRATAFILE_WHEEL_PYTHONS"
else
  pythons=()
  for version in 3.11 3.12 3.13; do
    found=$(find_python "$version") || fail "no CPython $version on the PATH or under pyenv"
    pythons+=("$found")
  done
fi

rm -rf "$base"
echo "-- building the wheel once"
bash tools/build_wheel.sh "$base/dist"
# The x86_64 manylinux wheel is the one this machine runs; the others were
# checked by auditwheel and abi3audit as they were built.
wheel=$(compgen -G "$base/dist/stratafile-*-cp311-abi3-manylinux*_x86_64.whl")

tested=()
for python in "${pythons[@]}"; do
  version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
  venv=$base/venv-$version
  echo
  echo "== CPython $version ($python): the wheel in a fresh environment"
  "$python" -m venv "$venv"
  # The environment's own bin/ is the whole PATH: no compiler can run.
  for tool in "${compilers[@]}"; do
    found=$(PATH=$venv/bin && hash -r && command -v "$tool") && fail "a compiler is on the test PATH: $found"
  done
  echo "no compiler on the PATH ($venv/bin): none of ${compilers[*]}"
  in_venv=(env "PATH=$venv/bin" "STRATAFILE_TEST_INSTALLED_IN=$venv")
  "${in_venv[@]}" python -m pip install -q --only-binary :all: "$wheel[test]"
  "${in_venv[@]}" python -c 'import stratafile._stratafile as m; print("testing", m.__file__)'
  "${in_venv[@]}" python -m pytest -q -p no:cacheprovider tests/python
  tested+=("$version")
done
echo
echo "wheel $(basename "$wheel") passed the Python tests on CPython ${tested[*]}"

echo
echo "== the aarch64 wheel under qemu-user"
bash tests/wheel_aarch64.sh "$(compgen -G "$base/dist/stratafile-*-cp311-abi3-manylinux*_aarch64.whl")"
