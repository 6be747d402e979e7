#!/usr/bin/env bash
# Builds the Debian package with scripts/package.sh, installs it with dpkg -i, runs the installed
# /usr/bin/vantorix-cli, removes the package with dpkg -r and checks that the system is as it was
# before: the same packages in the same states, and the same files in every folder the package
# puts files into. Needs root (it changes the system); skipped with a message otherwise, and when
# a package named vantorix is installed already (it would be replaced and then removed).
# Usage: tests/install/deb_round_trip.sh [PACKAGE_BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=${1:-build-package}

if [ "$(id -u)" -ne 0 ]; then
  echo "deb round trip skipped: dpkg -i and dpkg -r need root"
  exit 0
fi
if dpkg-query -W -f='${Status}' vantorix 2>/dev/null | grep -q 'installed'; then
  echo "deb round trip skipped: a package vantorix is installed on this machine already"
  exit 0
fi

deb=$(bash scripts/package.sh "$dir" | tail -n 1)
[ -f "$deb" ] || { echo "FAIL: scripts/package.sh wrote no package" >&2; exit 1; }

# The folders the package fills, their caches left out (dpkg triggers may rebuild those).
folders=()
while IFS= read -r path; do
  folders+=("/${path#./}")
done < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | xargs -n1 dirname | sort -u)
snapshot() {
  dpkg-query -W -f='${Package} ${Version} ${Status}\n' | sort
  # A folder missing before must be missing after; find names only those that exist.
  find "${folders[@]}" -maxdepth 1 ! -name '*.cache' -printf '%p %y %s %m\n' 2>/dev/null | sort || true
}
before=$(snapshot)

installed=0
cleanup() { [ "$installed" = 1 ] && dpkg -r vantorix >/dev/null 2>&1; return 0; }
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

if ! dpkg -i "$deb" >"$dir/dpkg-install.log" 2>&1; then
  installed=1
  cat "$dir/dpkg-install.log" >&2
  echo "FAIL: dpkg -i $deb" >&2
  exit 1
fi
installed=1
version=$(/usr/bin/vantorix-cli --version) || fail "/usr/bin/vantorix-cli --version failed"
[[ $version == "vantorix-cli "[0-9]* ]] || fail "unexpected version line: $version"
[ "$(man -w vantorix-cli 2>/dev/null)" = /usr/share/man/man1/vantorix-cli.1.gz ] ||
  fail "man does not find the installed page vantorix-cli(1)"
[ -x /usr/bin/vantorix ] || fail "/usr/bin/vantorix is not installed"

dpkg -r vantorix >"$dir/dpkg-remove.log" 2>&1 || { cat "$dir/dpkg-remove.log" >&2; fail "dpkg -r vantorix"; }
installed=0
after=$(snapshot)
[ "$before" = "$after" ] ||
  fail "the system differs after dpkg -r:"$'\n'"$(diff <(echo "$before") <(echo "$after"))"

[ "$failures" -eq 0 ] || exit 1
echo "deb round trip: $deb installed, /usr/bin/vantorix-cli ran, removed without a trace"
