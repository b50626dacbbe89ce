#!/usr/bin/env bash
# The scan benchmark on bench/.cache/scan.img (about 1,000,000 MFT records,
# 200,000 deleted files, the MFT in about a hundred extents), warm page cache:
#
#   tovrin-cli scan   against   ntfsundelete -s   and   fls -d -r -p
#   dd of the MFT's bytes, extent by extent (the floor: reading it once)
#   the window's scan, offscreen, from the press to the end message
#
# Each is run SCAN_BENCH_RUNS times (default 5) after one warm-up run (fls
# once: it takes minutes); the median wall time is reported, with the user+system CPU time and the peak
# resident memory of that run. Also checks that tovrin-cli lists every named
# deleted file that ntfsundelete lists, with each one's state: all intact on
# the plain volume; on SCAN_NAME=scan-reuse (bench/make-scan-volume.sh with
# SCAN_OVERWRITE=1) as its table says, and as ntfsundelete's percentage says
# where the bitmap alone can tell (0% for a file whose cluster a file in use
# holds, 100% for one nobody took).
#
#   bench/scan-bench.sh [BUILD_DIR]        (default: build)
#
# SCAN_NAME=scan-4k (with SCAN_SECTOR_BYTES=4096 SCAN_DIRS=250 for its first
# build) measures a volume of 4096-byte sectors and records instead.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${SCAN_BENCH_RUNS:-5}
vol=${SCAN_NAME:-scan}
img=bench/.cache/$vol.img
cli=$build/cli/tovrin-cli
window=$build/bench/tovrin-scan-window-bench
for tool in "$cli" "$window"; do
  [ -x "$tool" ] || { echo "scan bench: build $tool first (./scripts/build.sh $build)" >&2; exit 1; }
done
for tool in ntfsundelete fls dd; do
  command -v "$tool" >/dev/null || { echo "scan bench: $tool is missing (./scripts/setup.sh)" >&2; exit 1; }
done
bench/make-scan-volume.sh
out=$(mktemp -d -p "${TMPDIR:-/tmp}" tovrin-scan-bench.XXXXXX)
trap 'rm -rf "$out"' EXIT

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

# measure NAME COMMAND...: runs it $runs times after a warm-up (unless
# warm=0), keeps the median run's "wall cpu peak_kib".
measure() {
  local name=$1
  shift
  [ "${warm:-1}" = 0 ] || "$@" >/dev/null 2>&1
  for i in $(seq "$runs"); do
    /usr/bin/time -f "%e %U %S %M" -o "$out/t" "$@" >/dev/null 2>&1
    read -r wall user sys peak <"$out/t"
    echo "$wall $(echo "$user + $sys" | bc) $peak"
  done | sort -n | sed -n "$(((runs + 1) / 2))p" >"$out/$name"
  read -r wall cpu peak <"$out/$name"
  printf '%-28s %8s s wall %8s s cpu %9s KiB peak\n' "$name" "$wall" "$cpu" "$peak"
}

echo "volume: $(grep -E '^(mft_records|deleted_files|mft_extents)=' bench/.cache/$vol.info | tr '\n' ' ')"
measure dd-mft bash "$out/dd-mft.sh"
measure tovrin-cli-scan "$cli" scan "$img"
measure ntfsundelete-s ntfsundelete -s "$img"
# fls takes about a hundred times longer: one run, on the cache the others warmed.
warm=0 runs=1 measure fls-d-r-p fls -d -r -p "$img"

# The window: the median of its own press-to-message times.
"$window" "$img" >/dev/null 2>&1
for i in $(seq "$runs"); do "$window" "$img" >"$out/window.$i" 2>/dev/null; done
grep -h '^window_seconds=' "$out"/window.* | cut -d= -f2 | sort -n | sed -n "$(((runs + 1) / 2))p" >"$out/window"
printf '%-28s %8s s (press to end message)\n' "window scan" "$(cat "$out/window")"
grep -E '^(rows|rss_before_kib|rss_after_kib|bytes_per_row)=' "$out/window.1" | sed 's/^/  window /'
echo "  (goal: bytes_per_row <= 600)"

ratio() { echo "scale=3; $1 / $2" | bc; }
wall() { cut -d' ' -f1 "$out/$1"; }
cpu() { cut -d' ' -f2 "$out/$1"; }
echo "tovrin-cli / ntfsundelete -s: $(ratio "$(wall tovrin-cli-scan)" "$(wall ntfsundelete-s)") wall, $(ratio "$(cpu tovrin-cli-scan)" "$(cpu ntfsundelete-s)") cpu (goal <= 0.35)"
echo "tovrin-cli / fls -d -r -p:    $(ratio "$(wall tovrin-cli-scan)" "$(wall fls-d-r-p)") wall"
echo "tovrin-cli / dd of the MFT:   $(ratio "$(wall tovrin-cli-scan)" "$(wall dd-mft)") wall (goal <= 2.5)"
echo "window / tovrin-cli:          $(ratio "$(cat "$out/window")" "$(wall tovrin-cli-scan)") (goal <= 1.5)"

# Every named deleted file ntfsundelete lists must be a row of tovrin-cli.
"$cli" scan "$img" 2>/dev/null | awk -F'\t' 'NR > 1 { print $1 "\t" $3 }' | sort >"$out/ours"
ntfsundelete -s "$img" 2>/dev/null |
  awk '$1 ~ /^[0-9]+$/ {
    name = $0
    for (i = 1; i <= 6; i++) sub(/^ *[^ ]+/, "", name)
    sub(/^ +/, "", name)
    if (name != "<none>") print $1 "\t" name
  }' | sort >"$out/theirs"
missing=$(comm -13 "$out/ours" "$out/theirs" | wc -l)
# And the volume's own table: record, location, name and size of each deleted file.
"$cli" scan "$img" 2>/dev/null | awk -F'\t' 'NR > 1 { print $1 "\t" $2 "\t" $3 "\t" $6 }' | sort >"$out/rows"
awk -F'\t' 'NR > 1 { print $1 "\t" $2 "\t" $3 "\t" $4 }' bench/.cache/$vol.deleted.tsv | sort >"$out/table"
if cmp -s "$out/rows" "$out/table"; then
  echo "rows match bench/.cache/$vol.deleted.tsv exactly"
else
  echo "rows differ from bench/.cache/$vol.deleted.tsv"
  missing=$((missing + 1))
fi
# Each file's state: the table's content column where it has one, else intact.
"$cli" scan "$img" 2>/dev/null | awk -F'\t' 'NR > 1 { print $1 "\t" $10 }' | sort >"$out/states"
awk -F'\t' 'NR > 1 { print $1 "\t" ($6 == "" ? "intact" : $6) }' bench/.cache/$vol.deleted.tsv | sort >"$out/expected-states"
if cmp -s "$out/states" "$out/expected-states"; then
  echo "states match: $(cut -f2 "$out/states" | sort | uniq -c | tr '\n' ' ')"
else
  echo "states differ from bench/.cache/$vol.deleted.tsv: $(comm -3 "$out/states" "$out/expected-states" | wc -l) lines"
  missing=$((missing + 1))
fi
# ntfsundelete's percentage: 0% where the bitmap marks the cluster in use.
ntfsundelete -s "$img" 2>/dev/null | awk '$1 ~ /^[0-9]+$/ && $3 ~ /%$/ { print $1 "\t" ($3 == "0%" ? "lost" : $3 == "100%" ? "kept" : "part") }' | sort >"$out/percent"
join -t "$(printf '\t')" "$out/states" "$out/percent" |
  awk -F'\t' '{ n[$2 " / " $3]++ } END { for (k in n) printf "  tovrin-cli %s ntfsundelete: %d\n", k, n[k] }' | sort
echo "named deleted files: ntfsundelete $(wc -l <"$out/theirs"), tovrin-cli $(wc -l <"$out/ours"), listed by ntfsundelete but not tovrin-cli: $missing"
[ "$missing" -eq 0 ]
