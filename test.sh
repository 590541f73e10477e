#!/usr/bin/env bash
# Installs what is missing, builds and runs every test; then the same test
# suite built with AddressSanitizer and UndefinedBehaviorSanitizer, the
# browser tests, the Debian package's checks, and a short run of each fuzz
# target where clang's fuzzer runtime is installed.
# Any test failure or sanitizer report fails the run.
set -euo pipefail
SIGNPAD_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$SIGNPAD_ROOT/packaging/install-deps.sh"

signpad_install_deps
BUILD_DIR="$SIGNPAD_ROOT/build"
signpad_build "$BUILD_DIR"

# Nothing the tests start may need a display.
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"

# The test suite again under ASan and UBSan, in a build directory of its own.
# No benchmarks there (and the fuzz targets need clang, so gcc leaves them
# out). -O1 keeps the build short and the sanitizers' reports readable.
ASAN_DIR="$SIGNPAD_ROOT/build-asan"
san_flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -O1"
cmake -S "$SIGNPAD_ROOT" -B "$ASAN_DIR" -DCMAKE_BUILD_TYPE=Debug -DSIGNPAD_BUILD_BENCH=OFF \
  -DSIGNPAD_TESTS_PER_PROGRAM=ON \
  -DCMAKE_CXX_FLAGS="$san_flags" -DCMAKE_C_FLAGS="$san_flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
# A report stops the process with a failure status, so the test fails. Each
# test program runs whole, as one test. lsan.supp holds
# the one leak of Qt's offscreen plugin, and nothing else.
(
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  export LSAN_OPTIONS="suppressions=$SIGNPAD_ROOT/lsan.supp"
  cmake --build "$ASAN_DIR" -j "$(nproc)"
  ctest --test-dir "$ASAN_DIR" --output-on-failure -j "$(nproc)"
)

# The web kit in headless Chromium against the simulated service, in a
# network namespace of its own; screenshots land in build/browser-screenshots.
signpad_install_browser_deps
"$SIGNPAD_ROOT/tests/browser/run.sh" "$BUILD_DIR"

# The Debian package: layout, unit, udev rule, lintian, and the installed
# service started from a scratch root.
"$SIGNPAD_ROOT/packaging/check-package.sh" "$BUILD_DIR"

# A short fuzzing run of each fuzz target (photo decoder, requests, reader
# answers), where clang's fuzzer runtime is installed (clang and
# libclang-rt-14-dev); otherwise it is skipped.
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
  "$SIGNPAD_ROOT/fuzz/build-and-run.sh" 10
else
  echo "Skipping the fuzzing run: clang++ with its fuzzer runtime is not installed."
fi
