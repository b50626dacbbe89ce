#!/usr/bin/env bash
# The scan benchmark, warm page cache, on two volume shapes of about 1,000,000
# MFT records and 200,000 deleted files each (bench/make-scan-volume.sh):
#
#   scan       the MFT in about a hundred extents (64 MiB holes)
#   scan-long  the MFT in about fifty longer extents (160 MiB holes)
#
# On each it measures, in one run:
#
#   tovrin-cli scan   against   ntfsundelete -s   (and fls -d -r -p once)
#   dd of the MFT's bytes, extent by extent (the floor: reading it once)
#   the window's scan, offscreen, from the press to the end message
#   OTHER_CLI=PATH: another tovrin-cli (an older build) beside this one
#
# Each is run SCAN_BENCH_RUNS times (default 5) after one warm-up run; the
# median wall time is reported, with the user+system CPU time and the peak
# resident memory of that run (fls runs once: it takes minutes; SCAN_BENCH_FLS=0
# leaves it out). Also checks that tovrin-cli lists every named deleted file
# that ntfsundelete lists, with each one's state: all intact on the plain
# volumes; on SCAN_NAME=scan-reuse (bench/make-scan-volume.sh with
# SCAN_OVERWRITE=1) as its table says, and as ntfsundelete's percentage says
# where the bitmap alone can tell (0% for a file whose cluster a file in use
# holds, 100% for one nobody took). Exits non-zero when a row or state is
# wrong or a goal is missed:
#
#   tovrin-cli scan <= 0.25 x ntfsundelete -s,  <= 2 x dd of the MFT,
#   window <= 1.5 x tovrin-cli scan,            window memory <= 600 bytes per row
#
#   bench/scan-bench.sh [BUILD_DIR]        (default: build)
#
# SCAN_NAMES="scan scan-long" (the default) names the volumes measured;
# SCAN_NAME=NAME measures one (scan-reuse, scan-4k: see bench/README.md).
# SCAN_CACHE=DIR keeps the volumes there instead of bench/.cache, so that
# other checkouts can use them (/work/bench-cache on the development machine).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${SCAN_BENCH_RUNS:-5}
cache=${SCAN_CACHE:-bench/.cache}
names=${SCAN_NAME:-${SCAN_NAMES:-scan scan-long}}
cli=$build/cli/tovrin-cli
window=$build/bench/tovrin-scan-window-bench
other=${OTHER_CLI:-}
for tool in "$cli" "$window" $other; do
  [ -x "$tool" ] || { echo "scan bench: build $tool first (./scripts/build.sh $build)" >&2; exit 1; }
done
for tool in ntfsundelete fls dd; do
  command -v "$tool" >/dev/null || { echo "scan bench: $tool is missing (./scripts/setup.sh)" >&2; exit 1; }
done
out=$(mktemp -d -p "${TMPDIR:-/tmp}" tovrin-scan-bench.XXXXXX)
trap 'rm -rf "$out"' EXIT
failed=0

# measure NAME COMMAND...: runs it $runs times after a warm-up (unless
# warm=0), keeps the median run's "wall cpu peak_kib".
measure() {
  local name=$1
  shift
  [ "${warm:-1}" = 0 ] || "$@" >/dev/null 2>&1 || true
  for i in $(seq "$runs"); do
    /usr/bin/time -f "%e %U %S %M" -o "$out/t" "$@" >/dev/null 2>&1 || true
    read -r wall user sys peak <"$out/t"
    echo "$wall $(echo "$user + $sys" | bc) $peak"
  done | sort -n | sed -n "$(((runs + 1) / 2))p" >"$out/$name"
  read -r wall cpu peak <"$out/$name"
  printf '%-28s %8s s wall %8s s cpu %9s KiB peak\n' "$name" "$wall" "$cpu" "$peak"
}
ratio() { echo "scale=3; $1 / $2" | bc; }
wall() { cut -d' ' -f1 "$out/$1"; }
cpu() { cut -d' ' -f2 "$out/$1"; }
# goal TEXT VALUE LIMIT: prints the ratio against its goal, counts a miss.
goal() {
  local verdict=met
  if [ "$(echo "$2 > $3" | bc)" = 1 ]; then
    verdict=MISSED
    failed=$((failed + 1))
  fi
  printf '%-34s %6s (goal <= %s: %s)\n' "$1" "$2" "$3" "$verdict"
}

for vol in $names; do
  img=$cache/$vol.img
  info=$cache/$vol.info
  table=$cache/$vol.deleted.tsv
  if [ ! -f "$img" ] || ! grep -qx 'complete=yes' "$info" 2>/dev/null; then
    echo "scan bench: $img is missing; make it once (root, minutes):" >&2
    echo "  sudo SCAN_CACHE=$cache SCAN_NAME=$vol bench/make-scan-volume.sh  (bench/README.md has the knobs)" >&2
    exit 1
  fi
  echo "== $vol: $(grep -E '^(mft_records|deleted_files|mft_extents)=' "$info" | tr '\n' ' ')"

  # dd commands that read the MFT's extents, from its own run list.
  python3 - "$img" "$out/dd-mft.sh" tests/fixtures <<'EOF'
import sys
image, script, lib = sys.argv[1:4]
sys.path.insert(0, lib)
from mftmap import MftMap
m = MftMap(image)
with open(script, "w") as f:
    for first, count in m.runs:
        if first is not None:
            f.write(f"dd if={image} of=/dev/null bs={m.cluster} skip={first} count={count} status=none\n")
EOF

  measure dd-mft bash "$out/dd-mft.sh"
  measure tovrin-cli-scan "$cli" scan "$img"
  [ -z "$other" ] || measure other-cli-scan "$other" scan "$img"
  measure ntfsundelete-s ntfsundelete -s "$img"
  # fls takes about a hundred times longer: one run, on the cache the others warmed.
  [ "${SCAN_BENCH_FLS:-1}" = 0 ] || warm=0 runs=1 measure fls-d-r-p fls -d -r -p "$img"

  # The window: the median of its own press-to-message times.
  "$window" "$img" >/dev/null 2>&1
  rm -f "$out"/window.*
  for i in $(seq "$runs"); do "$window" "$img" >"$out/window.$i" 2>/dev/null; done
  grep -h '^window_seconds=' "$out"/window.* | cut -d= -f2 | sort -n | sed -n "$(((runs + 1) / 2))p" >"$out/window"
  printf '%-28s %8s s (press to end message)\n' "window scan" "$(cat "$out/window")"
  grep -E '^(rows|rss_before_kib|rss_after_kib|bytes_per_row)=' "$out/window.1" | sed 's/^/  window /'

  goal "tovrin-cli / ntfsundelete -s" "$(ratio "$(wall tovrin-cli-scan)" "$(wall ntfsundelete-s)")" 0.25
  echo "  (cpu: $(ratio "$(cpu tovrin-cli-scan)" "$(cpu ntfsundelete-s)"))"
  goal "tovrin-cli / dd of the MFT" "$(ratio "$(wall tovrin-cli-scan)" "$(wall dd-mft)")" 2
  goal "window / tovrin-cli" "$(ratio "$(cat "$out/window")" "$(wall tovrin-cli-scan)")" 1.5
  goal "window bytes per row" "$(grep '^bytes_per_row=' "$out/window.1" | cut -d= -f2)" 600
  [ "${SCAN_BENCH_FLS:-1}" = 0 ] || echo "tovrin-cli / fls -d -r -p:         $(ratio "$(wall tovrin-cli-scan)" "$(wall fls-d-r-p)")"
  if [ -n "$other" ]; then
    echo "OTHER_CLI / ntfsundelete -s:       $(ratio "$(wall other-cli-scan)" "$(wall ntfsundelete-s)")"
    echo "tovrin-cli / OTHER_CLI:            $(ratio "$(wall tovrin-cli-scan)" "$(wall other-cli-scan)")"
  fi

  # Every named deleted file ntfsundelete lists must be a row of tovrin-cli.
  "$cli" scan "$img" 2>/dev/null >"$out/scan.tsv" || true
  awk -F'\t' 'NR > 1 { print $1 "\t" $3 }' "$out/scan.tsv" | sort >"$out/ours"
  ntfsundelete -s "$img" 2>/dev/null >"$out/undelete.txt" || true
  awk '$1 ~ /^[0-9]+$/ {
      name = $0
      for (i = 1; i <= 6; i++) sub(/^ *[^ ]+/, "", name)
      sub(/^ +/, "", name)
      if (name != "<none>") print $1 "\t" name
    }' "$out/undelete.txt" | sort >"$out/theirs"
  missing=$(comm -13 "$out/ours" "$out/theirs" | wc -l)
  # And the volume's own table: record, location, name and size of each deleted file.
  awk -F'\t' 'NR > 1 { print $1 "\t" $2 "\t" $3 "\t" $6 }' "$out/scan.tsv" | sort >"$out/rows"
  awk -F'\t' 'NR > 1 { print $1 "\t" $2 "\t" $3 "\t" $4 }' "$table" | sort >"$out/table"
  if cmp -s "$out/rows" "$out/table"; then
    echo "rows match $table exactly"
  else
    echo "rows differ from $table"
    missing=$((missing + 1))
  fi
  # Each file's state: the table's content column where it has one, else intact.
  awk -F'\t' 'NR > 1 { print $1 "\t" $10 }' "$out/scan.tsv" | sort >"$out/states"
  awk -F'\t' 'NR > 1 { print $1 "\t" ($6 == "" ? "intact" : $6) }' "$table" | sort >"$out/expected-states"
  if cmp -s "$out/states" "$out/expected-states"; then
    echo "states match: $(cut -f2 "$out/states" | sort | uniq -c | tr '\n' ' ')"
  else
    echo "states differ from $table: $(comm -3 "$out/states" "$out/expected-states" | wc -l) lines"
    missing=$((missing + 1))
  fi
  # ntfsundelete's percentage: 0% where the bitmap marks the cluster in use.
  awk '$1 ~ /^[0-9]+$/ && $3 ~ /%$/ { print $1 "\t" ($3 == "0%" ? "lost" : $3 == "100%" ? "kept" : "part") }' \
    "$out/undelete.txt" | sort >"$out/percent"
  join -t "$(printf '\t')" "$out/states" "$out/percent" |
    awk -F'\t' '{ n[$2 " / " $3]++ } END { for (k in n) printf "  tovrin-cli %s ntfsundelete: %d\n", k, n[k] }' | sort
  echo "named deleted files: ntfsundelete $(wc -l <"$out/theirs"), tovrin-cli $(wc -l <"$out/ours"), listed by ntfsundelete but not tovrin-cli: $missing"
  failed=$((failed + missing))
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
[ "$failed" -eq 0 ]
