#!/usr/bin/env bash
# Installs the Debian packages the build needs, when some are missing.
# Sourced by run.sh and test.sh.

SIGNPAD_PACKAGES=(
  cmake g++ make pkg-config
  qtbase5-dev libqt5websockets5-dev
  libusb-1.0-0-dev
  googletest libgtest-dev libbenchmark-dev
  fonts-wqy-zenhei fonts-dejavu-core
)
# Building and checking the Debian package (test.sh: cpack's dpkg-shlibdeps,
# lintian, systemd-analyze, udevadm, ip).
SIGNPAD_PACKAGES+=(dpkg-dev lintian systemd udev iproute2)
# The sanitizer build and the fuzz targets (test.sh): clang and its runtime.
SIGNPAD_PACKAGES+=(clang libclang-rt-14-dev)

# The browser tests: headless Chromium, and iproute2 and util-linux for a
# private network namespace. Node.js and npm come with the machine; Debian's
# are installed only where there are none.
SIGNPAD_BROWSER_PACKAGES=(chromium iproute2 util-linux)

signpad_install_deps() {
  signpad_install_packages "${SIGNPAD_PACKAGES[@]}"
}

signpad_install_browser_deps() {
  signpad_install_packages "${SIGNPAD_BROWSER_PACKAGES[@]}"
  if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    signpad_install_packages nodejs npm
  fi
  # playwright-core at the version package-lock.json pins, into tests/browser.
  (cd "$SIGNPAD_ROOT/tests/browser" && npm ci --no-audit --no-fund --loglevel=error)
}

signpad_install_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
  fi
  echo "Installing: ${missing[*]}"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
}

# signpad_build BUILD_DIR [TARGET...]: everything, or only the targets named.
signpad_build() {
  local build_dir="$1"
  shift
  cmake -S "$SIGNPAD_ROOT" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  if [ $# -gt 0 ]; then
    cmake --build "$build_dir" -j "$(nproc)" --target "$@"
  else
    cmake --build "$build_dir" -j "$(nproc)"
  fi
}
