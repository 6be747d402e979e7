#!/usr/bin/env bash
# Configures and builds one build tree with the test suites.
# Usage: scripts/build.sh [-j N] [release|asan] [BUILD_DIR]   (N: parallel jobs, default every core)
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { echo "usage: $0 [-j N] [release|asan] [BUILD_DIR]" >&2; exit 2; }

jobs=$(nproc)
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    -j) [ $# -ge 2 ] || usage; jobs=$2; shift 2 ;;
    -j*) jobs=${1#-j}; shift ;;
    -*) usage ;;
    *) args+=("$1"); shift ;;
  esac
done
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || usage
[ ${#args[@]} -le 2 ] || usage

kind=${args[0]:-release}
# The options are given every time: a tree configured by the quick start (no tests) gets its
# tests back here.
case "$kind" in
  release) dir=${args[1]:-build}
           flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTORIX_SANITIZE=OFF -DVANTORIX_TESTS=ON -DVANTORIX_BENCH=ON) ;;
  asan)    dir=${args[1]:-build-asan}
           flags=(-DCMAKE_BUILD_TYPE=Debug -DVANTORIX_SANITIZE=ON -DVANTORIX_TESTS=ON -DVANTORIX_BENCH=OFF) ;;
  *) usage ;;
esac
cmake -S . -B "$dir" "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"
