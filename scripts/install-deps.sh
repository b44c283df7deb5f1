#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the local run need,
# and any further packages named on the command line.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache git
  qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev
  libcrypto++-dev libasio-dev libsqlite3-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qtkeychain-qt6-dev
  python3 python3-cryptography python3-cryptography-vectors
  clang libclang-rt-14-dev
  lld
  dbus gnome-keyring
  xvfb xauth xcompmgr xdotool
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
