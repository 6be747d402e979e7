#!/usr/bin/env bash
# Renders the main dialog offscreen into docs/dialog.png, as it stands at the end of a real
# extraction: the dialog test types a forge-made backup's folder, password and output folder,
# presses the extract button and waits for the count message before it grabs the window.
# Usage: scripts/screenshot-dialog.sh [BUILD_DIR]   (builds the dialog tests there if needed)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
cmake -S . -B "$dir" -DVANTORIX_GUI=ON >/dev/null
cmake --build "$dir" --target app_tests -j 4
mkdir -p docs
QT_QPA_PLATFORM=offscreen VANTORIX_SCREENSHOT="$PWD/docs/dialog.png" \
  "$dir/app_tests" --gtest_filter='DialogLookTest.*' --gtest_brief=1
echo "wrote docs/dialog.png"
