#!/usr/bin/env bash
# Builds the Debian package vantorix_<version>_<arch>.deb in a tree of its own (no tests, no
# benchmarks) and checks it with lintian when lintian is installed; the last line printed is the
# package's path. Usage: scripts/package.sh [-j N] [BUILD_DIR]   (default build-package)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs_and_dir.sh
parse_jobs_and_dir build-package "$@"

cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTORIX_SANITIZE=OFF \
  -DVANTORIX_TESTS=OFF -DVANTORIX_BENCH=OFF -DVANTORIX_GUI=ON >/dev/null
cmake --build "$dir" -j "$jobs" >/dev/null
[ -x "$dir/vantorix" ] || { echo "the dialog was not built (Qt 6 missing?)" >&2; exit 1; }
rm -f "$dir"/vantorix_*.deb
(cd "$dir" && cpack -G DEB >cpack.log 2>&1) || { cat "$dir/cpack.log" >&2; exit 1; }
deb=$(ls "$dir"/vantorix_*.deb)
if command -v lintian >/dev/null; then
  # lintian's own note about running as root is left out; its findings are not.
  lintian --fail-on error "$deb" 2> >(grep -v '^running with root privileges is not recommended!$' >&2)
else
  echo "lintian is not installed; the package was not checked" >&2
fi
echo "$deb"
