#!/usr/bin/env bash
# The quick start: installs the Debian packages (when run as root and some are missing), builds,
# writes the bundled sample backup with the forge and unpacks its app with vantorix-cli.
# Usage: scripts/demo.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
bash scripts/install-deps.sh
bash scripts/build.sh release "$dir"

sample="$dir/sample"
rm -rf "$sample"
mkdir -p "$sample"
"$dir/vantorix-make-sample" "$sample/backup" >/dev/null
# The sample's password, given the way a script should give it: in a file, never as an argument.
printf '%s\n' 'vantorix-sample' >"$sample/password.txt"

echo "== app types in $sample/backup"
"$dir/vantorix-cli" list "$sample/backup"
echo "== vantorix-cli extract $sample/backup com.example.notes $sample/out"
status=0
result=$("$dir/vantorix-cli" extract "$sample/backup" com.example.notes "$sample/out" \
  --password-file "$sample/password.txt") || status=$?
printf '%s\n' "$result"
echo "== extracted files"
[ -d "$sample/out" ] && (cd "$sample/out" && find . -type f -printf '%10s  %TY-%Tm-%Td %TH:%TM  %P\n' | sort -k4)
# The last line vantorix-cli writes is the run's final message, with the count.
echo "== $(printf '%s\n' "$result" | tail -n 1)"
exit "$status"
