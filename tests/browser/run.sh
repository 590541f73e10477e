#!/usr/bin/env bash
# Runs the browser tests: the simulated service from the build tree and
# headless Chromium, both inside a private network namespace so that port
# 18868 there belongs to the tests alone. Needs root (or unshare rights),
# /usr/bin/chromium and `npm ci` in this folder.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD_DIR="$(cd "${1:-$HERE/../../build}" && pwd)"
export SIGNPADLIB_SIM="$BUILD_DIR/service/signpadlib-sim"
[ -x "$SIGNPADLIB_SIM" ] || { echo "no $SIGNPADLIB_SIM: build signpadlib-sim first" >&2; exit 1; }
[ -x /usr/bin/chromium ] || { echo "no /usr/bin/chromium: apt-get install chromium" >&2; exit 1; }
[ -d "$HERE/node_modules/playwright-core" ] || { echo "no playwright-core: run npm ci in $HERE" >&2; exit 1; }
export SCREENSHOT_DIR="${SCREENSHOT_DIR:-$BUILD_DIR/browser-screenshots}"
cd "$HERE"
exec unshare -n bash -c 'ip link set lo up && node --test --test-concurrency=1 ./*.test.js'
