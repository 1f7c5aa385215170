#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test Kelvo HELP.
# Only missing packages are installed; nothing happens when all are there.
set -euo pipefail

# man-db and groff-base render the manual pages (the tests, kvbuild
# import-man); manpages-dev holds the C library's pages the import turns into
# data files; less and manpages-dev are the peers of the start-up benchmark;
# libvterm keeps the resident reader's application screen.
packages=(cmake make g++ libgtest-dev libgmock-dev tmux clang libclang-rt-14-dev zlib1g-dev
          man-db groff-base less manpages-dev libvterm-dev pkg-config)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
