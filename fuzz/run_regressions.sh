#!/usr/bin/env bash
# Builds the fuzzer, runs it once over every regression file and seed (and the
# shared sample documents when they are checked out beside the project), then
# fuzzes for a short fixed time. Exits non-zero on any crash, sanitizer report,
# timeout or out-of-memory.
#
#   FUZZ_BUILD_DIR  build directory (default: build/fuzz in the project)
#   FUZZ_SECONDS    length of the short fuzz (default 30; 0 skips it)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
seconds=${FUZZ_SECONDS:-30}
case $seconds in
  '' | *[!0-9]*) echo "FUZZ_SECONDS must be a whole number of seconds, not '$seconds'" >&2; exit 2 ;;
esac

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
CXX=${CXX:-clang++} cmake -S "$root" -B "$build" "${generator[@]}" \
  -DSTRATAFILE_FUZZ=ON -DSTRATAFILE_PYTHON=OFF -DSTRATAFILE_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target psd_fuzzer png_fuzzer reader_fuzzers
fuzzer=$build/fuzz/psd_fuzzer

inputs=("$root/tests/regressions" "$here/seeds")
shared=$root/../shared/corpus
if [ -d "$shared" ]; then
  inputs+=("$shared")
else
  echo "corpus: not found at $(cd "$root/.." && pwd)/shared/corpus (../shared/corpus beside the project), so the real files are not run"
fi

limits=(-rss_limit_mb=2048 -timeout=5)

# Every known input once: a file that regressed fails here. The reader
# targets' findings (tests/regressions/readers/) are theirs, below.
mapfile -t files < <(find "${inputs[@]}" -path "$root/tests/regressions/readers" -prune -o \
  -type f ! -name '*.md' ! -name '*.json' -print | sort)
echo "running ${#files[@]} inputs"
"$fuzzer" "${limits[@]}" "${files[@]}" >/dev/null 2>"$build/regressions.log" || {
  cat "$build/regressions.log" >&2
  echo "FAILED: a known input crashed, timed out or ran out of memory" >&2
  exit 1
}

if [ "$seconds" -gt 0 ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir "$work/corpus" "$work/artifacts"
  if ! "$fuzzer" "${limits[@]}" -max_len=65536 -max_total_time="$seconds" -dict="$here/psd.dict" \
      -artifact_prefix="$work/artifacts/" "$work/corpus" "${inputs[@]}" >"$build/fuzz.log" 2>&1; then
    tail -n 60 "$build/fuzz.log" >&2
    mkdir -p "$build/findings"
    cp "$work"/artifacts/* "$build/findings/" 2>/dev/null || true
    echo "FAILED: the fuzzer found a problem; the input is in $build/findings" >&2
    exit 1
  fi
  grep -E '^#[0-9]+.*DONE|Done [0-9]+ runs' "$build/fuzz.log" | tail -n 1 || true
fi
# Each reader target (reader_fuzzer.cpp): its findings and the blocks cut
# from the shared documents once, then a tenth of the time fuzzing each.
readers=$(sed -n 's/^set(STRATAFILE_FUZZ_READERS \(.*\))$/\1/p' "$here/CMakeLists.txt")
reader_seeds=$build/reader_seeds
rm -rf "$reader_seeds"
if [ -d "$shared" ]; then
  python3 "$here/make_reader_seeds.py" "$reader_seeds" "$shared" >/dev/null
fi
for reader in $readers; do
  reader_inputs=()
  for dir in "$root/tests/regressions/readers/$reader" "$reader_seeds/$reader"; do
    [ -d "$dir" ] && reader_inputs+=("$dir")
  done
  [ ${#reader_inputs[@]} -gt 0 ] || continue
  mapfile -t files < <(find "${reader_inputs[@]}" -type f | sort)
  "$build/fuzz/${reader}_fuzzer" "${limits[@]}" "${files[@]}" >/dev/null 2>"$build/$reader.log" || {
    cat "$build/$reader.log" >&2
    echo "FAILED: a known input of the $reader reader crashed, timed out or ran out of memory" >&2
    exit 1
  }
  if [ "$seconds" -gt 0 ]; then
    mkdir -p "$work/$reader"
    if ! "$build/fuzz/${reader}_fuzzer" "${limits[@]}" -max_total_time=$(( (seconds + 9) / 10 )) \
        -artifact_prefix="$work/artifacts/" "$work/$reader" "${reader_inputs[@]}" >"$build/$reader.fuzz.log" 2>&1; then
      tail -n 60 "$build/$reader.fuzz.log" >&2
      mkdir -p "$build/findings"
      cp "$work"/artifacts/* "$build/findings/" 2>/dev/null || true
      echo "FAILED: the $reader reader's fuzzer found a problem; the input is in $build/findings" >&2
      exit 1
    fi
  fi
done
echo "reader targets: $readers"

# The PNG writer: its seeds once, then a third of the time fuzzing it.
png_fuzzer=$build/fuzz/png_fuzzer
"$png_fuzzer" "${limits[@]}" "$here"/png_seeds/* >/dev/null 2>"$build/png_regressions.log" || {
  cat "$build/png_regressions.log" >&2
  echo "FAILED: a known PNG writer input crashed" >&2
  exit 1
}
if [ "$seconds" -gt 0 ]; then
  mkdir "$work/png_corpus"
  if ! "$png_fuzzer" "${limits[@]}" -max_total_time=$(( (seconds + 2) / 3 )) -artifact_prefix="$work/artifacts/" \
      "$work/png_corpus" "$here/png_seeds" >"$build/png_fuzz.log" 2>&1; then
    tail -n 60 "$build/png_fuzz.log" >&2
    mkdir -p "$build/findings"
    cp "$work"/artifacts/* "$build/findings/" 2>/dev/null || true
    echo "FAILED: the PNG writer fuzzer found a problem; the input is in $build/findings" >&2
    exit 1
  fi
  grep -E 'Done [0-9]+ runs' "$build/png_fuzz.log" | tail -n 1 || true
fi
echo "fuzz regressions: OK"
