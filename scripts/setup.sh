#!/usr/bin/env bash
# Installs what building and testing need, where it is missing (Debian packages, as root);
# libclang-rt-14-dev holds libFuzzer and clang's sanitizer runtimes.
# `setup.sh windows` installs the Windows cross build instead: MinGW-w64, wine and GoogleTest's
# sources.
set -euo pipefail

linux_packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
                libpng-dev assimp-testmodels pkg-config libcairo2-dev fonts-dejavu-core libcli11-dev
                nlohmann-json3-dev assimp-utils libassimp-dev pybind11-dev python3-dev python3-numpy python3-pytest)
windows_packages=(cmake ninja-build g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 googletest)

install_missing() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

case "${1:-linux}" in
  linux) install_missing "${linux_packages[@]}" ;;
  windows) install_missing "${windows_packages[@]}" ;;
  *) echo "usage: $0 [linux|windows]" >&2; exit 2 ;;
esac
