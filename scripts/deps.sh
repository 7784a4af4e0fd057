# Sourced by the scripts: makes sure the Debian packages they need are present.
# As root it installs what is missing (apt-get update, then apt-get install -y);
# otherwise it names the missing packages and stops.

# need_packages PKG... : install or report the packages that are not installed.
need_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing Debian packages: ${missing[*]}" >&2
        echo "Install them with: sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    # i386 packages (Wine's 32-bit half) need the architecture enabled first.
    if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
        dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
    fi
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

# Packages that building the engine, the tools and the tests needs.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libbenchmark-dev libpng-dev libsdl2-dev
                libassimp-dev libstb-dev assimp-testmodels)

# Packages that the bare-metal Cortex-M builds and their emulator need
# (scripts/mcu.sh): the cross compiler, newlib (with newlib-nano), its C++
# library, and qemu-system-arm with the MPS2 boards.
MCU_PACKAGES=(cmake ninja-build gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
              qemu-system-arm)
