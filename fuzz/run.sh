#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and
# runs each for a bounded time. Fails on the first crash, hang or sanitizer report.
#
#   fuzz/run.sh [SECONDS_EACH] [TARGET...]     default 60 s each, every target
#
# New inputs go to the build folder, never into fuzz/corpus/, which holds the seeds only. A
# finding is saved as BUILD/artifacts/TARGET-crash-... ; rerun it with BUILD/TARGET_fuzz FILE.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-${FUZZ_SECONDS:-60}}
shift || true
targets=("$@")
build=${FUZZ_BUILD:-$root/build-fuzz}

if ! command -v clang++ >/dev/null; then
    echo "clang++ not found: apt-get install -y clang libclang-rt-14-dev" >&2
    exit 1
fi
cmake -S "$root/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
# Every target the build made, unless some are named.
if [ ${#targets[@]} -eq 0 ]; then
    for f in "$build"/*_fuzz; do
        t=${f##*/}
        targets+=("${t%_fuzz}")
    done
fi

# The parameter-file target writes a file per input: keep that in memory where possible.
[ -d /dev/shm ] && export TMPDIR=${TMPDIR:-/dev/shm}
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

mkdir -p "$build/artifacts"
printf '%-16s %8s %12s %10s\n' target seconds executions corpus
for t in "${targets[@]}"; do
    work="$build/corpus/$t"
    mkdir -p "$work"
    log="$build/$t.log"
    if ! "$build/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$t-" "$work" "$root/fuzz/corpus/$t" >"$log" 2>&1; then
        echo "$t: FAILED, see $log" >&2
        grep -E "ERROR|SUMMARY|runtime error|Test unit written" "$log" >&2 || tail -20 "$log" >&2
        exit 1
    fi
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    printf '%-16s %8s %12s %10s\n' "$t" "$seconds" "$execs" "$(ls "$work" | wc -l)"
done
