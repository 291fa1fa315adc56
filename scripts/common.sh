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

# How long apt waits for another package manager (automatic updates, a
# second run of these scripts) to let go of its lock before it fails.
apt_lock_wait=300

ensure_packages() {
    local missing=()
    for p in "${QUORVEX_PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo="sudo"
        apt_update $sudo
        DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout="$apt_lock_wait" \
            install -y -q --no-install-recommends "${missing[@]}"
    fi
}

# apt-get update [run through $1, e.g. sudo]. It does not wait for the lock
# of the package lists as install waits for dpkg's (DPkg::Lock::Timeout), so
# it is tried again while another update holds that lock.
apt_update() {
    local sudo="${1:-}" out status deadline=$((SECONDS + apt_lock_wait))
    while :; do
        status=0
        out=$(LC_ALL=C $sudo apt-get -o DPkg::Lock::Timeout="$apt_lock_wait" update -q 2>&1) || status=$?
        if [ "$status" -eq 0 ]; then
            printf '%s\n' "$out"
            return 0
        fi
        if [[ "$out" != *"Could not get lock"* ]] || [ "$SECONDS" -ge "$deadline" ]; then
            printf '%s\n' "$out" >&2
            return "$status"
        fi
        echo "Waiting for another package manager to let go of the package lists…"
        sleep 5
    done
}

# Configures a build directory with clang 19: configure_build DIR [CMAKE ARGS…]
configure_build() {
    local dir="$1"; shift
    CC=clang-19 CXX=clang++-19 cmake -S "$QUORVEX_ROOT" -B "$dir" -G Ninja \
        -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 "$@"
}

jobs() { nproc 2>/dev/null || echo 2; }
