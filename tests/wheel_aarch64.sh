#!/usr/bin/env bash
# The aarch64 wheel on an aarch64 CPython, under qemu-user: Debian's arm64
# python3.11 is unpacked into a folder (apt downloads it from the machine's
# Debian sources, with package lists of its own, leaving the machine's apt
# setup alone), the wheel and the test packages go into another with pip's
# --platform, and the decoding tests run there against the corpus. They take about two minutes under emulation.
#
#   bash tests/wheel_aarch64.sh WHEEL
#
# Needs qemu-aarch64 (Debian's qemu-user; tests/run_all.sh installs it),
# apt-get and dpkg-deb. Everything is written below build/aarch64.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
base=$root/build/aarch64
wheel=${1:?usage: tests/wheel_aarch64.sh WHEEL}
# The decoders, the PNG writer and the corpus: the code that differs by
# architecture (zlib-ng's NEON and CRC32 code, the kernels' portable paths).
tests=(test_open.py test_load.py test_png.py test_corpus.py test_layers.py)
# Tests that start sys.executable in a subprocess: an aarch64 program runs
# here only through qemu-aarch64, never by exec alone.
deselect=(--deselect tests/python/test_layers.py::test_layer_array_errors)

fail() {
  echo "wheel_aarch64: $*" >&2
  exit 1
}
for tool in qemu-aarch64 apt-get dpkg-deb; do
  command -v "$tool" >/dev/null || fail "$tool not found (Debian: apt-get install qemu-user)"
done
[ -f "$wheel" ] || fail "no wheel $wheel"

rm -rf "$base"
apt_dir=$base/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
: >"$apt_dir/status"
apt_options=(
  -o APT::Architecture=arm64 -o APT::Architectures::=arm64
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o "Dir::State::status=$apt_dir/status"
  -o Debug::NoLocking=1
)
echo "-- Debian's arm64 python3.11"
apt-get "${apt_options[@]}" update -q >"$base/apt.log" 2>&1 || { cat "$base/apt.log"; fail "apt-get update failed"; }
# libstdc++ for numpy's own C++ code.
apt-get "${apt_options[@]}" install -q -y --download-only --no-install-recommends python3.11 libstdc++6 \
  >>"$base/apt.log" 2>&1 || { cat "$base/apt.log"; fail "downloading python3.11:arm64 failed"; }
sysroot=$base/root
mkdir -p "$sysroot"
for deb in "$apt_dir"/cache/archives/*.deb; do
  dpkg-deb -x "$deb" "$sysroot"
done
python=(qemu-aarch64 -L "$sysroot" "$sysroot/usr/bin/python3.11")

echo "-- the wheel and the test packages for aarch64"
site=$base/site
python3 -m pip install -q --disable-pip-version-check --target "$site" --implementation cp \
  --python-version 3.11 --platform manylinux2014_aarch64 --platform manylinux_2_28_aarch64 \
  --only-binary :all: "$wheel" pytest numpy

in_emulator=(env "PYTHONPATH=$site" "STRATAFILE_TEST_INSTALLED_IN=$site")
"${in_emulator[@]}" "${python[@]}" -c 'import platform, stratafile._stratafile as m
assert platform.machine() == "aarch64", platform.machine()
print("testing", m.__file__, "on", platform.machine())'
"${in_emulator[@]}" "${python[@]}" -m pytest -q -p no:cacheprovider "${deselect[@]}" "${tests[@]/#/tests/python/}"
echo "wheel $(basename "$wheel") passed the decoding tests on aarch64 (qemu-user, CPython 3.11)"
