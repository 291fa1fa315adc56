# Shared by run.sh, test.sh and bench.sh: installs what the build needs and
# configures a build directory. Sourced, not run.

QUORVEX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Debian packages the build and the tests need.
QUORVEX_PACKAGES=(
    cmake g++ ninja-build pkg-config
    qt6-base-dev qt6-svg-dev qcoro-qt6-dev libgl-dev
    dbus fonts-dejavu-core tzdata
)

ensure_packages() {
    local missing=()
    for p in "${QUORVEX_PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo="sudo"
        $sudo apt-get update -q
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
    fi
}

jobs() { nproc 2>/dev/null || echo 2; }
