#!/usr/bin/env bash
# Installs, with apt, the Debian 12 packages the build and the tests need
# that are not installed yet. Works as root or through sudo.
set -euo pipefail

packages=(
  g++ cmake make pkg-config python3 clang-format
  tcl8.6-dev tk8.6-dev libxft-dev libfontconfig-dev
  nlohmann-json3-dev libcurl4-openssl-dev libsodium-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-apps imagemagick
  libsqlite3-dev libcpp-httplib-dev tklib ca-certificates
  fonts-noto-cjk fonts-noto-core fonts-symbola
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "deps: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi
echo "deps: installing ${missing[*]}"
"${sudo[@]}" apt-get update -qq
# --no-install-recommends keeps colour-emoji fonts off the machine: Xft dies on them.
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
