#!/usr/bin/env bash
# Builds the Python extension with AddressSanitizer + UBSan and with
# ThreadSanitizer into build/sanitize, then runs the Python tests against
# those builds (the installed module is not touched).
#
#   fuzz/sanitize_python.sh            # both runs
#   fuzz/sanitize_python.sh asan       # or: tsan
#   fuzz/sanitize_python.sh asan test_open.py test_hostile.py   # some test files
#   fuzz/sanitize_python.sh save 300 [JOBS]   # fuzz/save_driver.py for 300 s on the ASan build
#
# CXX (default g++), PYTHON (default python3) and SANITIZE_DIR (default
# build/sanitize in the project) may be set. Exit status: non-zero when a run fails.
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
# the interpreter itself, not a wrapper script that would get the runtime too
PY=$("${PYTHON:-python3}" -c "import sys; print(sys.executable)")
CXX=${CXX:-g++}
WORK=${SANITIZE_DIR:-$ROOT/build/sanitize}
mkdir -p "$WORK"
RUNS=${1:-all}
shift || true
TESTS=("${@:-.}")
JOBS=$(nproc 2>/dev/null || echo 4)
status=0

log() { printf '\n=== %s\n' "$*"; }

# build NAME FLAGS: the module alone, in $WORK/NAME/pkg/stratafile
build() {
    local name=$1 flags=$2
    local dir=$WORK/$name
    log "building the $name module in $dir"
    cmake -S "$ROOT" -B "$dir/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_COMPILER="$CXX" \
        -DCMAKE_CXX_FLAGS="$flags -fno-omit-frame-pointer -fno-sanitize-recover=undefined" \
        -DCMAKE_MODULE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
        -DPython_EXECUTABLE="$PY" -DSTRATAFILE_PYTHON=ON >"$dir.configure.log" 2>&1 ||
        { cat "$dir.configure.log"; return 1; }
    cmake --build "$dir/build" --target _stratafile -j "$JOBS" >"$dir.build.log" 2>&1 ||
        { tail -50 "$dir.build.log"; return 1; }
    rm -rf "$dir/pkg"
    mkdir -p "$dir/pkg/stratafile"
    cp -R "$ROOT"/python/stratafile/. "$dir/pkg/stratafile/"
    cp "$dir"/build/_stratafile*.so "$dir/pkg/stratafile/"
}

# check_import NAME ENV...: the tests must see the sanitized build, not the
# installed one
check_import() {
    local name=$1 where
    shift
    where=$(env "$@" "$PY" -c 'import stratafile._stratafile as m; print(m.__file__)' 2>&1) ||
        { echo "$where"; return 1; }
    case $where in
        "$WORK/$name/pkg/"*) echo "testing $where" ;;
        *) echo "the sanitized module was not imported: $where"; return 1 ;;
    esac
}

# asan_setup: builds the ASan module and sets ASAN_ENV, the environment its
# interpreter runs in.
asan_setup() {
    build asan "-fsanitize=address,undefined" || return 1
    local runtime supp=$WORK/lsan.supp
    # libstdc++ goes in with the runtime: the interpreter does not link it,
    # and the runtime's exception interceptor must find it at start.
    runtime=$("$CXX" -print-file-name=libasan.so):$("$CXX" -print-file-name=libstdc++.so)
    # Leaks at interpreter exit that are not ours: anything allocated through
    # Python's own allocators (near the top of the stack, see
    # malloc_context_size), and the libraries the tests load.
    cat >"$supp" <<'EOF'
leak:^_PyMem_Raw
leak:^PyMem_Raw
leak:^PyMem_Malloc$
leak:^PyMem_Calloc$
leak:^PyMem_Realloc$
leak:^PyObject_Malloc$
leak:^PyObject_Calloc$
leak:^PyObject_Realloc$
leak:^_PyObject_Malloc$
leak:^_PyObject_Calloc$
leak:^_PyObject_Realloc$
leak:^_PyObject_GC_
leak:^_PyObject_New
leak:^PyType_GenericAlloc$
leak:^PyFloat_FromDouble$
leak:_imaging
leak:_multiarray_umath
leak:libopenblas
leak:libscipy_openblas
leak:^_dl_
EOF
    # Only the interpreter gets the runtime preloaded, never this shell.
    ASAN_ENV=(PYTHONPATH="$WORK/asan/pkg" PYTHONMALLOC=malloc STRATAFILE_SANITIZED=asan
        LD_PRELOAD="$runtime"
        ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:malloc_context_size=6:halt_on_error=1"
        LSAN_OPTIONS="suppressions=$supp:print_suppressions=0"
        UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
}

run_asan() {
    asan_setup || return 1
    log "AddressSanitizer + UBSan: the Python tests"
    local env=("${ASAN_ENV[@]}")
    (
        cd "$ROOT/tests/python" &&
        check_import asan "${env[@]}" &&
        # The console-script test starts the installed command, a wrapper
        # that would run under the preloaded runtime with the plain module.
        env "${env[@]}" "$PY" -m pytest -q -p no:cacheprovider \
            -k "not test_console_script_matches_module" "${TESTS[@]}"
    ) 2>&1 | tee "$WORK/asan.log"
    local rc=${PIPESTATUS[0]}
    grep -E "ERROR: (Address|Leak)Sanitizer|runtime error:" "$WORK/asan.log" | sort | uniq -c || true
    return "$rc"
}

run_tsan() {
    build tsan "-fsanitize=thread" || return 1
    local runtime supp=$WORK/tsan.supp
    runtime=$("$CXX" -print-file-name=libtsan.so):$("$CXX" -print-file-name=libstdc++.so)
    # The interpreter and numpy are not instrumented: only our code is judged.
    cat >"$supp" <<'EOF'
called_from_lib:libpython3
called_from_lib:_multiarray_umath
called_from_lib:libopenblas
called_from_lib:libscipy_openblas
race:libpython3
race:_imaging
EOF
    local threaded=(test_threads.py test_layers.py::test_layer_loads_run_beside_each_other_and_the_composite)
    log "ThreadSanitizer: ${threaded[*]}"
    local env=(PYTHONPATH="$WORK/tsan/pkg" STRATAFILE_SANITIZED=tsan LD_PRELOAD="$runtime"
        TSAN_OPTIONS="suppressions=$supp:halt_on_error=1:second_deadlock_stack=1:report_signal_unsafe=0")
    (
        cd "$ROOT/tests/python" &&
        check_import tsan "${env[@]}" &&
        env "${env[@]}" "$PY" -m pytest -q -p no:cacheprovider "${threaded[@]}"
    ) 2>&1 | tee "$WORK/tsan.log"
    local rc=${PIPESTATUS[0]}
    grep -E "WARNING: ThreadSanitizer|ERROR: ThreadSanitizer" "$WORK/tsan.log" | sort | uniq -c || true
    return "$rc"
}

case $RUNS in
    all | asan) run_asan || status=1 ;;
esac
case $RUNS in
    all | tsan) run_tsan || status=1 ;;
esac
# The writer's fuzz driver: every file it writes is read back by the same
# sanitized module.
run_save_fuzz() {
    asan_setup || return 1
    local seconds=${TESTS[0]:-60} jobs=${TESTS[1]:-1}
    [ "$seconds" = . ] && seconds=60
    log "AddressSanitizer + UBSan: fuzz/save_driver.py, $jobs job(s) of $seconds s"
    (
        cd "$ROOT" &&
        check_import asan "${ASAN_ENV[@]}" &&
        env "${ASAN_ENV[@]}" ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:halt_on_error=1" \
            "$PY" fuzz/save_driver.py --seconds "$seconds" --jobs "$jobs"
    ) 2>&1 | tee "$WORK/save-fuzz.log"
    local rc=${PIPESTATUS[0]}
    grep -E "ERROR: AddressSanitizer|runtime error:" "$WORK/save-fuzz.log" | sort | uniq -c || true
    return "$rc"
}
case $RUNS in
    save) run_save_fuzz || status=1 ;;
esac
log "logs in $WORK; $([ $status = 0 ] && echo passed || echo FAILED)"
exit $status
