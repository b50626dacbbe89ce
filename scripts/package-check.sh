#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh) and checks it:
#  - lintian finds no errors (its warnings and notes are shown);
#  - it holds every file an installed Tovrin needs, and its desktop entry and
#    AppStream file pass their validators;
#  - as root: `apt-get install ./build/tovrin_*.deb` gives /usr/bin/tovrin-cli
#    and /usr/bin/tovrin that print the package's version, the installed
#    window does not ask its update server for a new version (the package
#    manager updates it), and the package is removed again afterwards.
#   scripts/package-check.sh
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/package.sh
version=$(dpkg-parsechangelog -S Version)
deb=build/tovrin_${version}_$(dpkg-architecture -q DEB_HOST_ARCH).deb
fail() {
  echo "package-check: $*" >&2
  exit 1
}

echo "package-check: lintian $deb" >&2
lintian --fail-on error --display-info "$deb" || fail "lintian reports errors"

# Every file an installed Tovrin needs; the icon at each size make_pictures.py draws.
expected=(
  usr/bin/tovrin
  usr/bin/tovrin-cli
  usr/share/applications/tovrin.desktop
  usr/share/metainfo/org.tovrin.Tovrin.metainfo.xml
  usr/share/man/man1/tovrin.1.gz
  usr/share/man/man1/tovrin-cli.1.gz
  usr/share/doc/tovrin/copyright
  usr/share/polkit-1/actions/org.tovrin.pkexec.policy
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/tovrin.png")
done
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
missing=0
for file in "${expected[@]}"; do
  if ! grep -qx "\./$file" <<<"$contents"; then
    echo "package-check: $deb lacks /$file" >&2
    missing=$((missing + 1))
  fi
done
[ $missing -eq 0 ] || fail "$missing files missing from the package"

# The container libraries the volume layer links come in through ${shlibs:Depends}.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libewf libvhdi libvmdk libqcow; do
  grep -q "$library" <<<"$depends" || fail "$deb does not depend on $library (Depends: $depends)"
done

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/tovrin.desktop" ||
  fail "the desktop entry does not validate"
appstreamcli validate --no-net "$unpacked/usr/share/metainfo/org.tovrin.Tovrin.metainfo.xml" ||
  fail "the AppStream file does not validate"
# pkexec keeps the display only for the program the action names.
python3 - "$unpacked/usr/share/polkit-1/actions/org.tovrin.pkexec.policy" <<'POLICY' ||
import sys, xml.etree.ElementTree as tree
keys = {a.get("key"): a.text for a in tree.parse(sys.argv[1]).iter("annotate")}
sys.exit(keys.get("org.freedesktop.policykit.exec.path") != "/usr/bin/tovrin"
         or keys.get("org.freedesktop.policykit.exec.allow_gui") != "true")
POLICY
  fail "the polkit action does not let pkexec start /usr/bin/tovrin on the display"
echo "package-check: lintian clean of errors, ${#expected[@]} files present, desktop files valid" >&2

if [ "$(id -u)" -ne 0 ]; then
  echo "package-check: not root: skipped installing the package (run as root to install, try and remove it)" >&2
  exit 0
fi
if dpkg-query -W -f='${Status}' tovrin 2>/dev/null | grep -q "install ok installed"; then
  echo "package-check: tovrin is installed on this machine already: skipped installing this build over it" >&2
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
cleanup() {
  if [ -n "${server:-}" ]; then kill "$server" 2>/dev/null || true; fi
  apt-get purge -y -qq tovrin >/dev/null || echo "package-check: could not remove tovrin" >&2
  rm -rf "$unpacked"
}
trap cleanup EXIT
apt-get install -y -qq "./$deb" >/dev/null
[ "$(/usr/bin/tovrin-cli --version)" = "tovrin-cli $version" ] ||
  fail "/usr/bin/tovrin-cli --version does not print $version"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/tovrin --version)" = "tovrin $version" ] ||
  fail "/usr/bin/tovrin --version does not print $version"

# The installed window, offscreen, against an update server on loopback that
# offers a newer version: it must not ask. The build tree's window, when there
# is one, must ask the same server (so silence means something).
work=$unpacked/update-check
mkdir -p "$work/www/update" "$work/runtime"
chmod 700 "$work/runtime"
printf 'Tovrin\r\n99.0.0.0\r\n' >"$work/www/update/ver.txt"
python3 - "$work/www" "$work/port" 2>"$work/requests" <<'SERVER' &
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
with http.server.HTTPServer(("127.0.0.1", 0), handler) as server:
    with open(sys.argv[2], "w") as port:
        port.write(str(server.server_address[1]))
    server.serve_forever()
SERVER
server=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || fail "the loopback update server did not start"

# Runs a window for up to $2 seconds; prints how many times it asked for
# ver.txt (it stops at the first time).
asks_for_update() {
  local before asked=0 window
  before=$(grep -c 'GET /update/ver.txt' "$work/requests" || true)
  env -C "$work" QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" \
    TOVRIN_UPDATE_URL="http://127.0.0.1:$(cat "$work/port")" "$1" >/dev/null 2>&1 &
  window=$!
  for _ in $(seq $(($2 * 10))); do
    asked=$(($(grep -c 'GET /update/ver.txt' "$work/requests" || true) - before))
    [ $asked -eq 0 ] || break
    sleep 0.1
  done
  kill "$window" 2>/dev/null || true
  wait "$window" 2>/dev/null || true
  echo $asked
}
if [ -x build/app/tovrin ]; then
  [ "$(asks_for_update "$PWD/build/app/tovrin" 30)" -gt 0 ] ||
    fail "the build tree's window never asked the loopback update server"
fi
[ "$(asks_for_update /usr/bin/tovrin 5)" -eq 0 ] ||
  fail "the installed window asked its update server for a new version"
echo "package-check: installed; tovrin and tovrin-cli $version run from /usr/bin; no update check" >&2
