#!/usr/bin/env bash
# Installs a build tree into a temporary prefix with `cmake --install` and uses the result as a
# user would: the installed vantorix-cli unpacks a forge-made backup, every installed file is in
# its place (and nothing else is installed), the desktop entry and the AppStream metadata
# validate, both manual pages render without warnings and name every command and option the
# program's --help shows, and the bash completion answers partial command lines.
# Usage: install_test.sh BUILD_DIR WITH_DIALOG(0|1)
set -uo pipefail
build=$(cd "$1" && pwd)
dialog=$2
here=$(cd "$(dirname "$0")" && pwd)
export LC_ALL=C.UTF-8

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
need() {
  command -v "$1" >/dev/null || { echo "FAIL: $1 is missing (package $2; scripts/install-deps.sh)" >&2; exit 1; }
}
need desktop-file-validate desktop-file-utils
need man man-db
[ -r /usr/share/bash-completion/bash_completion ] ||
  { echo "FAIL: bash-completion is missing (scripts/install-deps.sh)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  echo "FAIL: cmake --install" >&2
  exit 1
fi

# --- every file in place, nothing else
expected=(
  bin/vantorix-cli
  share/man/man1/vantorix-cli.1.gz
  share/bash-completion/completions/vantorix-cli
  share/doc/vantorix/copyright
  share/doc/vantorix/changelog.gz
)
if [ "$dialog" = 1 ]; then
  expected+=(
    bin/vantorix
    share/man/man1/vantorix.1.gz
    share/applications/vantorix.desktop
    share/metainfo/org.vantorix.Vantorix.metainfo.xml
    share/icons/hicolor/scalable/apps/vantorix.svg
    share/icons/hicolor/48x48/apps/vantorix.png
    share/icons/hicolor/256x256/apps/vantorix.png
  )
fi
installed=$(cd "$prefix" && find . -type f -printf '%P\n' | LC_ALL=C sort)
wanted=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
[ "$installed" = "$wanted" ] ||
  fail "installed files differ from the expected list:"$'\n'"$(diff <(echo "$wanted") <(echo "$installed"))"
for program in vantorix-cli vantorix; do
  f=$prefix/bin/$program
  [ -e "$f" ] && { [ -x "$f" ] || fail "$f is not executable"; }
done

# --- the installed program works on its own
version=$("$prefix/bin/vantorix-cli" --version) || fail "installed vantorix-cli --version failed"
[[ $version == "vantorix-cli "[0-9]* ]] || fail "unexpected version line: $version"

"$build/vantorix-make-sample" "$work/backup" >/dev/null || fail "the forge did not write the sample"
printf 'vantorix-sample\n' >"$work/password"
output=$(cd "$work" && "$prefix/bin/vantorix-cli" extract "$work/backup" com.example.notes "$work/out" \
  --password-file "$work/password" </dev/null 2>&1)
status=$?
[ "$status" -eq 0 ] || fail "installed vantorix-cli extract exited $status: $output"
[ "$(printf '%s\n' "$output" | tail -n 1)" = "导出完毕，共导出4个文件！" ] ||
  fail "the extraction did not end with the count of 4 files: $output"
notes=$work/out/com.example.notes/com.example.notes/files/notes/shopping.txt
[ "$(cat "$notes" 2>/dev/null)" = $'milk\nbread\ntea' ] || fail "$notes does not hold the sample's text"

# --- desktop entry, metadata, icons
if [ "$dialog" = 1 ]; then
  desktop=$prefix/share/applications/vantorix.desktop
  report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $report"
  [ -z "$report" ] || fail "desktop-file-validate reports: $report"
  grep -qx 'Exec=vantorix' "$desktop" || fail "the desktop entry does not start vantorix"
  grep -qx 'Icon=vantorix' "$desktop" || fail "the desktop entry does not name the installed icon"
  grep -q '^Name\[zh_CN\]=' "$desktop" || fail "the desktop entry has no Chinese name"
  if command -v appstreamcli >/dev/null; then
    report=$(appstreamcli validate --no-net "$prefix/share/metainfo/org.vantorix.Vantorix.metainfo.xml" 2>&1) ||
      fail "appstreamcli validate: $report"
  else
    echo "appstreamcli is not installed; the AppStream metadata was not validated"
  fi
  # A PNG's width and height are the big-endian words at bytes 16 and 20.
  for size in 48 256; do
    png=$prefix/share/icons/hicolor/${size}x${size}/apps/vantorix.png
    [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$png is not a PNG"
    dims=$(od -An -j16 -N8 -tu1 "$png" | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }')
    [ "$dims" = "${size}x${size}" ] || fail "$png is $dims, not ${size}x${size}"
  done
  svg=$prefix/share/icons/hicolor/scalable/apps/vantorix.svg
  grep -q '<svg xmlns="http://www.w3.org/2000/svg"' "$svg" || fail "$svg is not an SVG document"
  if command -v xmllint >/dev/null; then
    xmllint --noout "$svg" 2>/dev/null || fail "$svg is not well-formed XML"
  fi
fi

# --- manual pages: rendered without a warning; the command line's page names every command and
# option of its --help
render() {
  MANWIDTH=80 man --warnings -l "$1" 2>"$work/man.err"
}
pages=(vantorix-cli)
[ "$dialog" = 1 ] && pages+=(vantorix)
for page in "${pages[@]}"; do
  file=$prefix/share/man/man1/$page.1.gz
  text=$(render "$file") || fail "man -l $file failed"
  [ -s "$work/man.err" ] && fail "man -l $file warns: $(cat "$work/man.err")"
  [[ $text == *"NAME"*"$page - "* ]] || fail "$file has no NAME line for $page"
done
cli_page=$(render "$prefix/share/man/man1/vantorix-cli.1.gz")
# The first column of each entry of a --help section (CLI11: "  entry  description").
help_entries() { # SECTION PROGRAM [COMMAND]
  local section=$1
  shift
  "$@" --help | awk -v want="$section:" '
    /^[^ ]/ { inside = ($0 == want); next }
    inside && /^  [^ ]/ { sub(/^  /, ""); sub(/  .*/, ""); print }'
}
commands=$(help_entries Subcommands "$prefix/bin/vantorix-cli")
[ -n "$commands" ] || fail "no commands read from vantorix-cli --help"
for command in "" $commands; do
  for entry in $(help_entries Options "$prefix/bin/vantorix-cli" $command | cut -d' ' -f1 | tr ',' ' '); do
    grep -qE "^       ([^ ]+, )?$entry( |,|$)" <<<"$cli_page" ||
      fail "vantorix-cli.1 does not describe ${command:+$command }$entry (add it under OPTIONS)"
  done
done
for command in $commands; do
  grep -qE "^       $command( |$)" <<<"$cli_page" ||
    fail "vantorix-cli.1 does not describe the command $command (add it under COMMANDS)"
done

# --- bash completion of the installed program, from a folder holding a backup whose name has a
# blank and a colon, a plain file and an output folder
mkdir -p "$work/cwd/out"
mv "$work/backup" "$work/cwd/backup 10:30"
touch "$work/cwd/bait.txt" "$work/cwd/pw"
# LINE | the replies, separated by ";" (sorted as bytes)
cases=$(cat <<'EOF'
vantorix-cli l|list
vantorix-cli ex|extract
vantorix-cli --v|--version
vantorix-cli list --h|--help
vantorix-cli i|info
vantorix-cli info --j|--json
vantorix-cli info b|backup 10:30
vantorix-cli verify "backup 10:30" c|com.example.notes
vantorix-cli verify "backup 10:30" --all |
vantorix-cli extract --pa|--password-file
vantorix-cli extract --twins |no;yes
vantorix-cli extract --twins=y|yes
vantorix-cli list b|backup 10:30
vantorix-cli extract "backup 10:30" |com.example.notes
vantorix-cli extract backup\ 10\:30 com.ex|com.example.notes
vantorix-cli extract --otg --password-file pw "backup 10:30" c|com.example.notes
vantorix-cli extract --password-file=pw 'backup 10:30' |com.example.notes
vantorix-cli extract "backup 10:30" com.example.notes o|out
vantorix-cli extract --password-file b|backup 10:30;bait.txt
vantorix-cli extract "backup 10:30" com.example.notes out x|
vantorix-cli extract --a|--all
vantorix-cli extract --all "backup 10:30" o|out
vantorix-cli extract "backup 10:30" --all o|out
vantorix-cli extract $(touch${IFS}pwned) |
EOF
)
replies=$(cd "$work/cwd" && PATH=$prefix/bin:$PATH bash --norc --noprofile -c '
  source /usr/share/bash-completion/bash_completion
  source "$1/share/bash-completion/completions/vantorix-cli"
  source "$2/complete_line.bash"
  while IFS="|" read -r line expected; do
    got=$(complete_line "$line" | paste -sd ";")
    printf "%s|%s|%s\n" "$line" "$expected" "$got"
  done
' complete "$prefix" "$here" <<<"$cases")
while IFS='|' read -r line expected got; do
  [ "$got" = "$expected" ] || fail "completion of '$line': got '$got', expected '$expected'"
done <<<"$replies"
[ "$(printf '%s\n' "$replies" | wc -l)" -eq "$(printf '%s\n' "$cases" | wc -l)" ] ||
  fail "the completion run ended early: $replies"
[ ! -e "$work/cwd/pwned" ] || fail "completing a line ran a command substitution typed on it"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installed tree in order: ${#expected[@]} files in place and working"
