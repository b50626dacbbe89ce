#!/usr/bin/env bash
# Takes docs/window.png: the window on the demo volume under a virtual
# display with a small window manager (openbox, if installed) for the title bar.
# scripts/screenshot.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
demo=$build/demo-volume.img
[ -f "$demo" ] || gzip -dc tests/fixtures/demo-volume.img.gz > "$demo"
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
xvfb-run -a -s '-screen 0 1280x800x24' bash -c '
  if command -v openbox >/dev/null; then openbox & sleep 1; fi
  XDG_RUNTIME_DIR='"$runtime"' '"$build"'/app/tovrin '"$demo"' & app=$!
  sleep 3
  import -window root /tmp/tovrin-screen.png
  kill $app
'
convert /tmp/tovrin-screen.png -trim +repage docs/window.png
rm -f /tmp/tovrin-screen.png
echo "wrote docs/window.png"
