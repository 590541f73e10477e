#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
set -euo pipefail
SIGNPAD_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$SIGNPAD_ROOT/packaging/install-deps.sh"

signpad_install_deps
BUILD_DIR="$SIGNPAD_ROOT/build"
signpad_build "$BUILD_DIR"

# Nothing the tests start may need a display.
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"

# The web kit in headless Chromium against the simulated service, in a
# network namespace of its own; screenshots land in build/browser-screenshots.
signpad_install_browser_deps
"$SIGNPAD_ROOT/tests/browser/run.sh" "$BUILD_DIR"

# The Debian package: layout, unit, udev rule, lintian, and the installed
# service started from a scratch root.
"$SIGNPAD_ROOT/packaging/check-package.sh" "$BUILD_DIR"

# A short fuzzing run of the photo decoder, where clang's fuzzer runtime is
# installed (clang and libclang-rt-14-dev); otherwise it is skipped.
fuzzer_available() {
  command -v clang++ >/dev/null 2>&1 || return 1
  local probe
  probe="$(mktemp -d)"
  printf '%s\n' 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' > "$probe/probe.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1
  local rc=$?
  rm -rf "$probe"
  return $rc
}
if [ -x "$SIGNPAD_ROOT/fuzz/build-and-run.sh" ] && fuzzer_available; then
  "$SIGNPAD_ROOT/fuzz/build-and-run.sh" 20
else
  echo "Skipping the fuzzing run: clang++ with its fuzzer runtime is not installed."
fi
