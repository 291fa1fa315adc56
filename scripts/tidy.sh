#!/usr/bin/env bash
# Runs clang-tidy over src/ with the coroutine lifetime checks only, in
# parallel, on the compilation database of a configured build directory:
# scripts/tidy.sh [BUILD DIR]. Exits non-zero on any finding.
set -euo pipefail
source "$(dirname "$0")/common.sh"

build="${1:-$QUORVEX_ROOT/build-test}"
if [ ! -f "$build/compile_commands.json" ]; then
    echo "No compile_commands.json in $build: configure the build first." >&2
    exit 1
fi

# A capturing lambda that is a coroutine reads its captures from a closure
# that may be gone once it suspends; a reference parameter of a coroutine
# may dangle the same way. Each finding is mended or carries a NOLINT that
# says why the referent outlives every suspension.
checks='-*,cppcoreguidelines-avoid-capturing-lambda-coroutines,cppcoreguidelines-avoid-reference-coroutine-parameters'

# The generated moc files are left out; headers of src/ are checked where
# they are included.
run-clang-tidy-19 -quiet -p "$build" -j "$(jobs)" \
    -checks="$checks" -warnings-as-errors='*' \
    -header-filter="^$QUORVEX_ROOT/src/" \
    "^$QUORVEX_ROOT/src/.*\.cpp\$"
