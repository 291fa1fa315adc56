#!/usr/bin/env bash
# Installs what is missing, builds in Release and starts the application.
# Without a running daemon (daemon.json) and without the daemon's
# command-line tool, it starts the application on its built-in sample data
# (--mock) and says so, so a first look shows the real panel.
set -euo pipefail
source "$(dirname "$0")/common.sh"
ensure_packages

build="$QUORVEX_ROOT/build-release"
configure_build "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVEX_BUILD_TESTS=OFF
cmake --build "$build" -j "$(jobs)" --target quorvex-app

app="$build/src/quorvex-app"

# Where the daemon keeps daemon.json: the same places the application looks.
state_dir() {
    if [ -n "${QUORVEX_HOME:-}" ]; then echo "${QUORVEX_HOME/#\~/$HOME}"; return; fi
    if [ -n "${HOSTWARDEN_HOME:-}" ]; then echo "${HOSTWARDEN_HOME/#\~/$HOME}"; return; fi
    local modern="$HOME/Library/Application Support/Quorvex"
    local legacy="$HOME/Library/Application Support/Hostwarden"
    if [ ! -d "$modern" ] && [ -d "$legacy" ]; then echo "$legacy"; else echo "$modern"; fi
}

daemon_found() {
    [ -f "$(state_dir)/daemon.json" ]
}

tool_found() {
    local name dir
    for name in quorvex ostrelle hostwarden; do
        command -v "$name" >/dev/null 2>&1 && return 0
        for dir in "$HOME/.local/bin" /opt/homebrew/bin /usr/local/bin; do
            [ -x "$dir/$name" ] && return 0
        done
    done
    return 1
}

args=("$@")
if [[ " ${args[*]-} " != *" --mock "* ]] && ! daemon_found && ! tool_found; then
    echo "No Quorvex daemon (daemon.json) and no quorvex tool found: starting on built-in sample data (--mock)."
    args+=(--mock)
fi
exec "$app" "${args[@]}"
