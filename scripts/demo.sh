#!/usr/bin/env bash
# The quick start: installs the Debian packages (when run as root and some are missing), builds
# only vantorix-cli and the sample maker (no tests, no benchmarks), writes the bundled sample backup
# with the forge and unpacks its app with vantorix-cli.
# Usage: scripts/demo.sh [-j N] [BUILD_DIR]   (N: parallel jobs, default every core)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs_and_dir.sh
parse_jobs_and_dir build "$@"
bash scripts/install-deps.sh

# The build's own lines go to a log; the terminal gets one progress line rewritten in place, and
# the end of the log only when the build fails.
mkdir -p "$dir"
log="$dir/demo-build.log"
echo "== building vantorix-cli and the sample maker in $dir"
started=$SECONDS
if ! cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTORIX_SANITIZE=OFF \
    -DVANTORIX_TESTS=OFF -DVANTORIX_BENCH=OFF >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "configuring failed; the whole log is $log" >&2
  exit 1
fi
status=0
cmake --build "$dir" -j "$jobs" --target vantorix-cli vantorix-make-sample 2>&1 |
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    if [ -t 1 ] && [[ "$line" =~ ^\[\ *([0-9]+)%\] ]]; then
      printf '\r   %3d%%' "${BASH_REMATCH[1]}"
    fi
  done || status=$?
[ -t 1 ] && printf '\r\033[K'
if [ "$status" -ne 0 ]; then
  tail -n 30 "$log" >&2
  echo "the build failed; the whole log is $log" >&2
  exit 1
fi
echo "== built in $((SECONDS - started)) s (log: $log)"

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
