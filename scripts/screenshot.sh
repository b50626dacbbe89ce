#!/usr/bin/env bash
# Takes the README's two pictures under a virtual display with a small window
# manager (openbox) for the title bar: docs/window.png, the window on the demo
# volume, and docs/window-scan.png, the same after a scan and a search for
# "txt" (driven with xdotool).
# scripts/screenshot.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
for tool in openbox xdotool import xvfb-run; do
  command -v "$tool" >/dev/null || { echo "screenshot.sh: $tool missing (scripts/setup.sh installs it)" >&2; exit 2; }
done
demo=$build/demo-volume.img
[ -f "$demo" ] || gzip -dc tests/fixtures/demo-volume.img.gz > "$demo"
runtime=$(mktemp -d)
shots=$(mktemp -d)
trap 'rm -rf "$runtime" "$shots"' EXIT
export TOVRIN_RUNTIME=$runtime TOVRIN_SHOTS=$shots TOVRIN_APP=$build/app/tovrin TOVRIN_DEMO=$demo
xvfb-run -a -s '-screen 0 1280x800x24' bash -euc '
  openbox & wm=$!
  sleep 1
  XDG_RUNTIME_DIR=$TOVRIN_RUNTIME "$TOVRIN_APP" "$TOVRIN_DEMO" & app=$!
  sleep 3
  import -window root "$TOVRIN_SHOTS/window.png"
  win=$(xdotool search --name "^Tovrin" | tail -1)
  # Positions inside the window: the first row of the drive list, then 磁盘扫描.
  xdotool mousemove --window "$win" 60 45 click 1
  xdotool mousemove --window "$win" 60 16 click 1
  sleep 3
  xdotool key Return  # the end message
  sleep 1
  # The search box, then Enter.
  xdotool mousemove --window "$win" 840 16 click 1
  xdotool type txt
  xdotool key Return
  sleep 1
  xdotool mousemove 1270 790  # the pointer out of the picture
  import -window root "$TOVRIN_SHOTS/window-scan.png"
  kill $app $wm
'
convert "$shots/window.png" -trim +repage docs/window.png
convert "$shots/window-scan.png" -trim +repage docs/window-scan.png
echo "wrote docs/window.png and docs/window-scan.png"
