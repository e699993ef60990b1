#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Idempotent: asks dpkg first and only runs apt-get when something is missing.
set -euo pipefail

packages=(
  g++ binutils cmake make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libx11-dev libxcb1-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth x11-utils
  libcurl4-openssl-dev libssl-dev zlib1g-dev nlohmann-json3-dev
  clang libclang-rt-14-dev clang-format
  python3 curl openssl
  fonts-wqy-microhei
)

missing=()
for p in "${packages[@]}"; do
  # "install ok installed" is the only state that means the package is usable.
  if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
