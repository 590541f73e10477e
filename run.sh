#!/usr/bin/env bash
# Installs what is missing, builds, and starts the service on the simulated
# reader at ws://127.0.0.1:18868.
set -euo pipefail
SIGNPAD_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$SIGNPAD_ROOT/packaging/install-deps.sh"

signpad_install_deps
BUILD_DIR="$SIGNPAD_ROOT/build"
# Only what may be started here: not the tests, benchmarks or photo tools.
signpad_build "$BUILD_DIR" signpadlib signpadlib-sim

# The service shows no window; without a display Qt must not look for one.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
fi

SERVICE="$BUILD_DIR/service/signpadlib-sim"
[ -x "$SERVICE" ] || SERVICE="$BUILD_DIR/service/signpadlib"
echo "Starting $SERVICE on ws://127.0.0.1:18868 (open web/console.html in a browser)"
exec "$SERVICE"
