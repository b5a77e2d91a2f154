#!/usr/bin/env bash
# Runs the benchmarks of a build folder (called by `make bench`): the micro-benchmarks of the
# per-frame work, the acquisition benchmark, which prints the table and the goals, and several
# sensors measured at once by pdux-ka-cli.
# Extra arguments go to the acquisition benchmark (e.g. --scale 0.1 for a short trial run).
set -euo pipefail
build=${1:?usage: run-benchmarks.sh BUILD_DIR [ARGS...]}
shift

echo "Load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
if [ -x "$build/bench/bench_frame_work" ]; then
    echo
    echo "== Per-frame work (Google Benchmark) =="
    "$build/bench/bench_frame_work" --benchmark_min_time=0.5
fi
if [ -x "$build/bench/bench_stats" ]; then
    echo
    echo "== Statistics and trend (Google Benchmark) =="
    "$build/bench/bench_stats"
fi
echo
echo "== Acquisition against the simulated sensor =="
"$build/bench/bench_acquisition" "$@"
echo
echo "== Several sensors measured at once =="
"$build/bench/bench_measure_many"
