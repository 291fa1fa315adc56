# Shared by run.sh, test.sh and bench.sh: installs what the build needs and
# configures a build directory. Sourced, not run.

QUORVEX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Debian packages the build and the tests need.
# The compiler is clang 19: GCC 12 miscompiles coroutines (it destroys a
# temporary built inside a co_await expression twice).
QUORVEX_PACKAGES=(
    cmake clang-19 libclang-rt-19-dev llvm-19 clang-tidy-19 ninja-build pkg-config
    qt6-base-dev qt6-svg-dev qcoro-qt6-dev libgl-dev
    dbus fonts-dejavu-core tzdata breeze-icon-theme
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

# Configures a build directory with clang 19: configure_build DIR [CMAKE ARGS…]
configure_build() {
    local dir="$1"; shift
    CC=clang-19 CXX=clang++-19 cmake -S "$QUORVEX_ROOT" -B "$dir" -G Ninja \
        -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 "$@"
}

jobs() { nproc 2>/dev/null || echo 2; }
