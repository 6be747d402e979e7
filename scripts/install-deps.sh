#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with. Idempotent: when every package
# is already installed it does nothing, not even an index update.
set -euo pipefail

packages=(
  g++ cmake make pkg-config git
  libssl-dev libxml2-dev libjsoncpp-dev libarchive-dev libsqlite3-dev
  qt6-base-dev qt6-translations-l10n libcli11-dev libgtest-dev googletest
  libarchive-tools sqlite3 fonts-wqy-microhei xvfb xauth
  clang libclang-rt-14-dev
  time python3
  desktop-file-utils appstream lintian man-db bash-completion dpkg-dev libxml2-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]}; run this script as root to install them" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
