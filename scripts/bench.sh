#!/usr/bin/env bash
# Builds the hand-run benchmarks in Release and runs them all (CI only builds
# them, in scripts/test.sh).
set -euo pipefail
source "$(dirname "$0")/common.sh"
ensure_packages libbenchmark-dev

build="$QUORVEX_ROOT/build-bench"
configure_build "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVEX_BUILD_TESTS=ON -DQUORVEX_BUILD_BENCH=ON
cmake --build "$build" -j "$(jobs)"
export QT_QPA_PLATFORM=offscreen
for b in "$build"/bench/bench_*; do
    # CMake keeps folders of its own next to the executables (bench_x_autogen).
    [ -f "$b" ] && [ -x "$b" ] || continue
    echo "== $(basename "$b")"
    "$b" "$@"
done
