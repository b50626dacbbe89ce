#!/usr/bin/env bash
# Takes the README's pictures under a virtual display with a small window
# manager (openbox) for the title bar, driving the window with xdotool:
#   docs/window.png          the window on the demo volume
#   docs/window-scan.png     after a scan and a search for "txt"
#   docs/window-find.png     the list filtered to pictures, one previewed
#   docs/window-restored.png the completion message after restoring them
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
# The window starts in an empty directory: restored files go there.
work=$(mktemp -d)
trap 'rm -rf "$runtime" "$shots" "$work"' EXIT
export TOVRIN_RUNTIME=$runtime TOVRIN_SHOTS=$shots TOVRIN_WORK=$work
export TOVRIN_APP=$(realpath "$build/app/tovrin") TOVRIN_DEMO=$(realpath "$demo")
xvfb-run -a -s '-screen 0 1280x800x24' bash -euc '
  openbox & wm=$!
  sleep 1
  cd "$TOVRIN_WORK"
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
  # 全部选中 twice: nothing ticked.
  xdotool mousemove --window "$win" 321 18 click 1 sleep 0.3 click 1
  # The type filter: 图片 (second entry), then the first row, previewed.
  xdotool mousemove --window "$win" 263 49 click 1
  sleep 1
  xdotool key Down Return
  sleep 1
  xdotool mousemove --window "$win" 328 94 click 1
  sleep 2
  xdotool mousemove 1270 790
  import -window root "$TOVRIN_SHOTS/window-find.png"
  # 全部选中 ticks the pictures shown; 恢复文件 restores them.
  xdotool mousemove --window "$win" 321 18 click 1
  xdotool mousemove --window "$win" 239 18 click 1
  sleep 3
  xdotool mousemove 1270 790
  import -window root "$TOVRIN_SHOTS/window-restored.png"
  xdotool key Return
  kill $app $wm
'
for shot in window window-scan window-find window-restored; do
  convert "$shots/$shot.png" -trim +repage "docs/$shot.png"
done
echo "wrote docs/window.png, docs/window-scan.png, docs/window-find.png, docs/window-restored.png"
