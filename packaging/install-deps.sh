#!/usr/bin/env bash
# Installs the Debian packages the build needs, when some are missing.
# Sourced by run.sh and test.sh.

SIGNPAD_PACKAGES=(
  cmake g++ make pkg-config
  qtbase5-dev libqt5websockets5-dev
  libusb-1.0-0-dev
  googletest libgtest-dev libbenchmark-dev
)
# Building and checking the Debian package (test.sh: cpack's dpkg-shlibdeps,
# lintian, systemd-analyze, udevadm, ip).
SIGNPAD_PACKAGES+=(dpkg-dev lintian systemd udev iproute2)

signpad_install_deps() {
  local missing=()
  local pkg
  for pkg in "${SIGNPAD_PACKAGES[@]}"; do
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
