#!/usr/bin/env bash
# Checks that includes follow the layer order of src/LAYERS, installs what is
# missing, builds the tests and the benchmarks with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs clang-tidy's coroutine lifetime checks over
# src/, and runs the tests; exits non-zero on any failure.
set -euo pipefail
source "$(dirname "$0")/common.sh"
"$QUORVEX_ROOT/scripts/check_layers.sh"
# Xvfb: a display of its own for the test that clicks the tray's menu over
# the session bus, which Qt offers on a display platform only.
ensure_packages libbenchmark-dev xvfb

build="$QUORVEX_ROOT/build-test"
# Line tables are all the sanitizers' stack traces need, and build a third
# faster than full debug information. The benchmarks are built too (not run:
# scripts/bench.sh does that), so none of them stops compiling unnoticed.
configure_build "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only -DQUORVEX_SANITIZE=ON \
    -DQUORVEX_BUILD_BENCH=ON
cmake --build "$build" -j "$(jobs)"
# The coroutine lifetime checks use the compilation database of this build.
"$QUORVEX_ROOT/scripts/tidy.sh" "$build"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
# The sanitizers symbolize their reports with the symbolizer of their own LLVM.
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-19/bin/llvm-symbolizer
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$build"
ctest --output-on-failure -j "$(jobs)" "$@"
