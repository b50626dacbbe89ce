#!/usr/bin/env bash
# Builds bench/.cache/restore.img: an NTFS volume with one deleted file of
# 736 MiB ("holiday-video.mkv") whose data lies in dozens of runs, two of them
# going back to lower clusters.
#
# How: mkntfs, then through the ntfs-3g driver fill the volume with 16 MiB
# filler files, empty every other one (emptied, not deleted, so no other
# deleted record names those clusters), remount, write the big file into the
# holes (it needs nearly all of them, so the allocator wraps), delete it.
#
# Writes bench/.cache/restore.info (key=value lines: record, location, size,
# sha256, runs, ...). Skips the work when a complete image is already there.
# Needs root (FUSE mount). Takes about a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
cache=$repo/bench/.cache
img=$cache/restore.img
info=$cache/restore.info

volume_mib=${RESTORE_VOLUME_MIB:-1536}
file_mib=${RESTORE_FILE_MIB:-736}
filler_mib=16

if [ -f "$img" ] && [ -f "$info" ] &&
  grep -qx 'complete=yes' "$info" &&
  grep -qx "image_bytes=$(stat -L -c %s "$img")" "$info" &&
  istat "$img" "$(sed -n 's/^record=//p' "$info")" >/dev/null 2>&1; then
  echo "restore volume: $img is there and complete" >&2
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "restore volume: needs root to mount through ntfs-3g" >&2
  exit 1
fi

mkdir -p "$cache"
# shellcheck source=scripts/ntfs-scratch.sh
source "$repo/scripts/ntfs-scratch.sh"
ntfs_scratch restore

start=$(date +%s)
rm -f "$img" "$info"
work=$img.partial
rm -f "$work"
truncate -s "${volume_mib}M" "$work"
mkntfs -F -Q -c 4096 -L "Tovrin Restore Bench" "$work" >/dev/null 2>&1
ntfs-3g -o big_writes "$work" "$mnt"

python3 - "$mnt" "$filler_mib" <<'EOF'
import os, sys
mnt, filler_mib = sys.argv[1], int(sys.argv[2])
os.mkdir(f"{mnt}/filler")
chunk = b"\0" * (1 << 20)
n = 0
while True:
    try:
        with open(f"{mnt}/filler/{n:04d}", "wb") as f:
            for _ in range(filler_mib):
                f.write(chunk)
        n += 1
    except OSError:
        break
for k in range(0, n, 2):
    os.truncate(f"{mnt}/filler/{k:04d}", 0)
print(f"filler: {n} files of {filler_mib} MiB, {len(range(0, n, 2))} emptied", file=sys.stderr)
EOF

umount "$mnt"
ntfs-3g -o big_writes "$work" "$mnt"

# Content: a seeded Mersenne Twister, 8 MiB at a time; cheap and not zeros.
python3 - "$mnt/holiday-video.mkv" "$file_mib" "$scratch/written" <<'EOF'
import hashlib, os, random, sys
path, mib, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rng = random.Random("holiday-video.mkv")
digest = hashlib.sha256()
size = mib * (1 << 20) + 12345  # not a whole number of clusters
with open(path, "wb") as f:
    left = size
    while left:
        block = rng.randbytes(min(left, 8 << 20))
        f.write(block)
        digest.update(block)
        left -= len(block)
with open(out, "w") as f:
    f.write(f"{os.stat(path).st_ino}\t{size}\t{digest.hexdigest()}\n")
EOF
read -r record size sha <"$scratch/written"
rm "$mnt/holiday-video.mkv"
umount "$mnt"

runs=$(istat -r "$work" "$record" | sed -n '/^Type: \$DATA (128-/,/^Type: /p' |
  sed -n 's/^ *Starting address: \([0-9]*\), length: \([0-9]*\).*/\1:\2/p')
run_count=$(echo "$runs" | wc -l)
backwards=$(echo "$runs" | awk -F: 'NR > 1 && $1 < prev { n++ } { prev = $1 } END { print n + 0 }')
location=$(python3 "$repo/tests/fixtures/mftmap.py" "$work" "$record" | cut -f2)
if [ "$(icat "$work" "$record" | sha256sum | cut -d' ' -f1)" != "$sha" ]; then
  echo "restore volume: icat does not give back the deleted file's content" >&2
  exit 1
fi

cat >"$info" <<EOF
image=restore.img
image_bytes=$(stat -c %s "$work")
name=holiday-video.mkv
record=$record
location=$location
size=$size
sha256=$sha
runs=$run_count
backward_runs=$backwards
content_rule=random.Random("holiday-video.mkv").randbytes in 8 MiB blocks (Python), cut to size
EOF
mv "$work" "$img"
echo "build_seconds=$(($(date +%s) - start))" >>"$info"
echo "complete=yes" >>"$info"
echo "restore volume: $img built in $(($(date +%s) - start)) s: record $record at $location, $run_count runs ($backwards backwards)" >&2
