#!/usr/bin/env bash
# Installs what is missing, builds in Release and starts the application
# (on the sample-data backend when no daemon is found).
set -euo pipefail
source "$(dirname "$0")/common.sh"
ensure_packages

build="$QUORVEX_ROOT/build-release"
configure_build "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVEX_BUILD_TESTS=OFF
cmake --build "$build" -j "$(jobs)"

app="$build/src/quorvex-app"
if [ ! -x "$app" ]; then
    echo "Built the core library; the application itself is not part of this build yet."
    exit 0
fi
# Without a display there is no window to open: render the sample scenes
# instead, so a headless machine still shows what the application looks like.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ] \
    && [[ " $* " != *" --render-snapshots "* ]]; then
    out="$build/snapshots"
    echo "No display found: rendering the sample scenes into $out instead of opening a window."
    exec "$app" --render-snapshots "$out" "$@"
fi
exec "$app" "$@"
