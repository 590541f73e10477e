#!/usr/bin/env bash
# Checks the Debian package of a build tree: builds it with cpack, checks its
# layout, dependencies, unit, udev rule and scripts, runs lintian, then
# extracts it into a scratch root and starts the installed service there, in
# a private network namespace, to see it answer on its port.
# Usage: packaging/check-package.sh BUILD_DIR   (called by test.sh)
set -euo pipefail

APP_ID=org.signpadlib.service
APP_DIR=/opt/apps/$APP_ID
BIN_DIR=$APP_DIR/bin
PACKAGE=signpadlib
UNIT=signpadlib.service
RULE=60-signpadlib.rules
SERVICE_GROUP=signpadlib
PORT=18868

fail() { echo "package check: $*" >&2; exit 1; }

# ---- Inside the private network namespace: start the installed service ----
if [ "${1:-}" = "--serve" ]; then
    root="$2" probe="$3"
    ip link set lo up
    log="$root/service.log"
    QT_QPA_PLATFORM=offscreen "$root$BIN_DIR/signpadlib" >"$log" 2>&1 &
    pid=$!
    trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
    reply=""
    for _ in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || { cat "$log" >&2; fail "the installed service exited"; }
        if reply="$("$probe" "$PORT" "{'_act':'version','_tflag':'pkg'}" '"functionName":"version"' 2>/dev/null)"; then
            break
        fi
        reply=""
        sleep 0.2
    done
    [ -n "$reply" ] || { cat "$log" >&2; fail "the installed service does not answer on port $PORT"; }
    echo "installed service answers on port $PORT: $reply"
    # It looks for its templates beside its executable.
    exe_dir="$(dirname "$(readlink "/proc/$pid/exe")")"
    [ "$exe_dir" = "$root$BIN_DIR" ] || fail "the service runs from $exe_dir"
    for template in front.jpg back.jpg; do
        if [ -f "$SOURCE_DIR/assets/$template" ]; then
            [ -f "$exe_dir/$template" ] || fail "$template is not beside the installed service"
            echo "template beside the installed service: $template"
        fi
    done
    exit 0
fi

BUILD_DIR="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
SOURCE_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export SOURCE_DIR
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# ---- Build ----
rm -f "$BUILD_DIR"/${PACKAGE}_*.deb
(cd "$BUILD_DIR" && cpack -G DEB >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb="$(ls "$BUILD_DIR"/${PACKAGE}_*.deb)"
echo "built $deb"

# ---- Layout: what must be there, and nothing else ----
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's#^\./#/#' >"$scratch/files"
expected=(
    "$BIN_DIR/signpadlib"
    "$APP_DIR/web/console.html"
    "/lib/systemd/system/$UNIT"
    "/lib/udev/rules.d/$RULE"
    "/usr/share/doc/$PACKAGE/copyright"
    "/usr/share/doc/$PACKAGE/changelog.gz"
)
for template in front.jpg back.jpg; do
    [ -f "$SOURCE_DIR/assets/$template" ] && expected+=("$BIN_DIR/$template")
done
for file in "${expected[@]}"; do
    grep -qxF "$file" "$scratch/files" || fail "missing from the package: $file"
done
if grep -vE "^($APP_DIR|/lib/systemd/system|/lib/udev/rules.d|/usr/share/(doc/$PACKAGE|metainfo|lintian/overrides))(/|$)|^/(lib|opt|opt/apps|usr|usr/share|lib/systemd|lib/udev|usr/share/doc|usr/share/lintian)/$" \
        "$scratch/files"; then
    fail "files outside the layout (above)"
fi
if grep -E -- "-sim$|test|bench|wlt-(en|de)code" "$scratch/files"; then
    fail "the package carries what is not installed (above)"
fi
ls "$SOURCE_DIR/web" | while read -r f; do
    grep -qxF "$APP_DIR/web/$f" "$scratch/files" || fail "web kit file missing: $f"
done
depends="$(dpkg-deb -f "$deb" Depends)"
for dep in libqt5websockets5 libqt5widgets5 libusb-1.0-0 fonts-wqy-zenhei adduser; do
    grep -qE "(^|, )$dep( |,|$)" <<<"$depends" || fail "Depends lacks $dep: $depends"
done
echo "layout and dependencies: ok"

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$scratch/control"
for script in postinst prerm postrm; do
    sh -n "$scratch/control/$script" || fail "$script does not parse"
done

# ---- The unit ----
unit="$root/lib/systemd/system/$UNIT"
for line in "User=$SERVICE_GROUP" "Group=$SERVICE_GROUP" "ExecStart=$BIN_DIR/signpadlib" \
            "Restart=on-failure" "NoNewPrivileges=yes" "ProtectSystem=strict" \
            "ReadWritePaths=$BIN_DIR /tmp" "PrivateTmp=no" "Environment=QT_QPA_PLATFORM=offscreen" \
            "WantedBy=multi-user.target"; do
    grep -qxF "$line" "$unit" || fail "the unit lacks $line"
done
if command -v systemd-analyze >/dev/null 2>&1; then
    # Verified with ExecStart pointing into the scratch root; any complaint fails.
    mkdir "$scratch/unit"
    sed "s#^ExecStart=#ExecStart=$root#" "$unit" >"$scratch/unit/$UNIT"
    out="$(cd "$scratch/unit" && systemd-analyze verify --man=no "$UNIT" 2>&1)" || true
    [ -z "$out" ] || { echo "$out" >&2; fail "systemd-analyze verify complains about the unit"; }
    echo "unit: systemd-analyze verify ok"
else
    echo "unit: systemd-analyze not installed, verify skipped"
fi

# ---- The udev rule ----
rule="$root/lib/udev/rules.d/$RULE"
if udevadm verify --help >/dev/null 2>&1; then
    udevadm verify "$rule" || fail "udevadm verify refuses the rule"
else
    # udevadm verify came after systemd 252: check each rule's syntax here.
    pair='[A-Z_]+(\{[^}]*\})?[[:space:]]*(==|!=|\+=|-=|:=|=)[[:space:]]*"[^"]*"'
    grep -vE '^[[:space:]]*(#|$)' "$rule" | while read -r line; do
        grep -qE "^$pair([[:space:]]*,[[:space:]]*$pair)*[[:space:]]*$" <<<"$line" \
            || fail "udev rule does not parse: $line"
    done
fi
for part in 'SUBSYSTEM=="usb"' 'ATTR{idVendor}=="072f"' 'ATTR{idProduct}=="90d5"' \
            'MODE="0660"' "GROUP=\"$SERVICE_GROUP\""; do
    grep -qF "$part" "$rule" || fail "the udev rule lacks $part"
done
echo "udev rule: ok"

# ---- lintian: errors and warnings not overridden (with reasons) in the package ----
if command -v lintian >/dev/null 2>&1; then
    lintian --info "$deb" 2>&1 | grep -v "running with root privileges" | tee "$scratch/lintian" || true
    ! grep -qE "^[EW]:" "$scratch/lintian" || fail "lintian reports errors or warnings"
    echo "lintian: clean"
else
    fail "lintian is not installed"
fi

# ---- The installed service, started from the scratch root ----
probe="$BUILD_DIR/tests/packaging/ws_probe"
[ -x "$probe" ] || fail "no $probe: build the tests"
if [ "$(id -u)" -eq 0 ]; then unshare_net=(unshare -n); else unshare_net=(unshare -rn); fi
"${unshare_net[@]}" "$0" --serve "$root" "$probe"
echo "package check: ok"
