#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run, test, package and benchmark
# TallivoMenu.
# As root it installs what is missing; otherwise it prints the command to run.
set -euo pipefail

PACKAGES=(
    clang-19 libclang-rt-19-dev cmake ninja-build pkg-config
    qt6-base-dev qt6-svg-dev qcoro-qt6-dev libsecret-1-dev libsimdjson-dev libxss-dev
    libwayland-dev wayland-protocols plasma-wayland-protocols sway wtype
    gnome-keyring libsecret-tools dbus xvfb xauth xdotool openssl
    fonts-dejavu-core tzdata procps curl
    desktop-file-utils appstream dpkg-dev file
    # The soak's heap profile (bench/session.sh, BENCH_PROFILE_SOAK=heap):
    # heaptrack attaches to the running program through gdb.
    heaptrack gdb
)

missing=()
for package in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
