#!/usr/bin/env bash
# The whole check: installs the Debian packages, builds, runs every test (the install into a
# temporary prefix among them), round-trips the Debian package through dpkg, then runs the suite
# again in a build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

bash scripts/build.sh release build
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600)

# The Debian package: built, installed with dpkg -i, run, removed with dpkg -r, the system
# checked to be as before (as root only; it says so and goes on otherwise).
bash tests/install/deb_round_trip.sh build-package

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
bash scripts/build.sh asan build-asan
(cd build-asan && ctest --output-on-failure -j "$jobs" --timeout 900)

# Every fuzz target for a short while on its seeds (clang, ASan, UBSan); any finding fails.
bash fuzz/run "${FUZZ_SECONDS:-30}"
