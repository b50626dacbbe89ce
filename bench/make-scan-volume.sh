#!/usr/bin/env bash
# Builds bench/.cache/scan.img: an NTFS volume with about 1,000,000 MFT records,
# about a fifth of them deleted files, whose MFT lies in dozens of extents.
#
# How: mkntfs, then through the ntfs-3g driver fill the whole volume with
# filler files and empty every other one, so the free space is a row of
# holes. The MFT (and the directory indexes) must then grow hole by hole while
# a million tiny files are created. Every fifth file is deleted at the end, so
# deleted records lie in every extent.
#
# Every file's content follows from its name: fNNNNNNN.dat (N = i) holds the
# text "%07d\n" % i repeated and cut to (i * 7919) % 701 bytes.
#
# Writes bench/.cache/scan.info (key=value lines) and
# bench/.cache/scan.deleted.tsv (record, location, name, size, sha256 of every
# deleted file). Skips the work when a complete image is already there.
# Needs root (FUSE mount). Takes three to four minutes.
#
# The MFT's run list (about a hundred runs) still fits in record 0, but its
# file name moves to an extension record, so record 0 carries an attribute
# list. With SCAN_FILLER_MIB=12 the holes are smaller, the MFT gets about 300
# extents and its $DATA itself continues in extension records.
#
# SCAN_OVERWRITE=1 (with SCAN_NAME=scan-reuse) makes the scale case of the
# ownership index: every deleted file is one cluster long (4096 bytes of its
# pattern) instead, and half of them (every tenth file) have their cluster
# taken by one of 2000 files in use (growers/gNNNN, made after all the others,
# so their records come last) before the other half is deleted: the volume is
# filled up first, so the growers' new clusters can only go where those files
# were. NAME.deleted.tsv then has a sixth column, content: overwritten or
# intact, as the bitmap says after all (ntfsundelete -s gives 0% for a file
# whose cluster is in use): a few of the growers' clusters go elsewhere.
#
# The second shape the scan benchmark measures, the MFT in about fifty longer
# extents: SCAN_NAME=scan-long SCAN_FILLER_MIB=160.
#
# Knobs for a quick trial: SCAN_DIRS, SCAN_FILES_PER_DIR, SCAN_VOLUME_MIB,
# SCAN_FILLER_MIB. SCAN_SECTOR_BYTES=4096 makes a volume of 4096-byte sectors
# (and records); SCAN_NAME names it (bench/.cache/NAME.img, NAME.info,
# NAME.deleted.tsv; default scan). SCAN_CACHE=DIR puts them in DIR instead of
# bench/.cache, where other checkouts can use them.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
cache=${SCAN_CACHE:-$repo/bench/.cache}
name=${SCAN_NAME:-scan}
img=$cache/$name.img
info=$cache/$name.info
table=$cache/$name.deleted.tsv
sector=${SCAN_SECTOR_BYTES:-512}
overwrite=${SCAN_OVERWRITE:-0}

dirs=${SCAN_DIRS:-1000}
per_dir=${SCAN_FILES_PER_DIR:-1000}
volume_mib=${SCAN_VOLUME_MIB:-4096}
filler_mib=${SCAN_FILLER_MIB:-64}

if [ -f "$img" ] && [ -f "$info" ] && [ -f "$table" ] &&
  grep -qx 'complete=yes' "$info" &&
  grep -qx "image_bytes=$(stat -L -c %s "$img")" "$info" &&
  istat "$img" 0 >/dev/null 2>&1; then
  echo "scan volume: $img is there and complete" >&2
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "scan volume: needs root to mount through ntfs-3g" >&2
  exit 1
fi

mkdir -p "$cache"
# shellcheck source=scripts/ntfs-scratch.sh
source "$repo/scripts/ntfs-scratch.sh"
ntfs_scratch scan

start=$(date +%s)
rm -f "$img" "$info" "$table"
work=$img.partial
rm -f "$work"
truncate -s "${volume_mib}M" "$work"
mkntfs -F -Q -c 4096 -s "$sector" -L "Tovrin Scan Bench" "$work" >/dev/null 2>&1
ntfs-3g -o big_writes "$work" "$mnt"

python3 - "$mnt" "$dirs" "$per_dir" "$filler_mib" "$scratch/deleted.raw" "$overwrite" <<'EOF'
import hashlib, os, sys, time

mnt, dirs, per_dir, filler_mib, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
overwrite = sys.argv[6] == "1"

# Fill the volume, then empty every other filler file: the free space becomes
# holes the MFT has to grow into one after another. Emptied, not deleted, so
# that no deleted record of a filler points at clusters the MFT now holds.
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


def content(i):
    size = 4096 if overwrite and i % 5 == 2 else (i * 7919) % 701
    unit = b"%07d\n" % i
    return (unit * (size // len(unit) + 1))[:size]


t0 = time.time()
deleted = []
i = 0
for d in range(dirs):
    path = f"{mnt}/d{d:04d}"
    os.mkdir(path)
    for _ in range(per_dir):
        name = f"d{d:04d}/f{i:07d}.dat"
        data = content(i)
        with open(f"{mnt}/{name}", "wb") as f:
            f.write(data)
            if i % 5 == 2:
                deleted.append((os.fstat(f.fileno()).st_ino, name, len(data), hashlib.sha256(data).hexdigest()))
        i += 1
    if d % 50 == 49:
        print(f"created {i} files, {i / (time.time() - t0):.0f}/s", file=sys.stderr)

state = {}
if overwrite:
    # The files that take the clusters over, in use; then every cluster left
    # goes to one more file, so that theirs can only go where the deleted
    # files were.
    # Few clusters each, so that every grower's runs stay in its own record.
    growers = 2000
    os.mkdir(f"{mnt}/growers")
    for g in range(growers):
        open(f"{mnt}/growers/g{g:04d}", "wb").close()
    try:
        with open(f"{mnt}/fill.bin", "wb") as f:
            while True:
                f.write(b"\0" * (1 << 20))
                f.flush()
    except OSError:
        pass
    taken = [d for d in deleted if int(d[1][-11:-4]) % 10 == 2]
    for _, name, _, _ in taken:
        os.remove(f"{mnt}/{name}")
        state[name] = "overwritten"
    block = b"taken over\n" * 372 + b"\0" * 4
    for k in range(len(taken)):
        with open(f"{mnt}/growers/g{k % growers:04d}", "ab") as f:
            f.write(block)
    print(f"{len(taken)} deleted files taken over by {growers} files in use", file=sys.stderr)
for _, name, _, _ in deleted:
    if name not in state:
        os.remove(f"{mnt}/{name}")
        state[name] = "intact"
with open(out, "w") as f:
    for rec, name, size, digest in deleted:
        f.write(f"{rec}\t{name}\t{size}\t{digest}\t{state[name]}\n")
print(f"created {i} files, deleted {len(deleted)} in {time.time() - t0:.0f} s", file=sys.stderr)
EOF

umount "$mnt"

# Locations from the MFT's real run list; every one is checked against the
# record number that the record itself carries.
python3 - "$work" "$scratch/deleted.raw" "$table" "$info" "$repo/tests/fixtures" <<'EOF'
import os, re, sys
image, raw, table, info, lib = sys.argv[1:6]
sys.path.insert(0, lib)
from mftmap import MftMap

m = MftMap(image)
rows = [line.rstrip("\n").split("\t") for line in open(raw)]
overwrite = any(state == "overwritten" for *_, state in rows)
if overwrite:
    # What the growers took, as the volume's bitmap tells it (ntfsundelete's
    # percentage: 0 for a cluster in use), not as hoped: a few of their
    # clusters go elsewhere.
    import subprocess
    listing = subprocess.run(["ntfsundelete", "-s", image], capture_output=True, text=True).stdout
    percent = {int(f[0]): f[2] for f in (l.split() for l in listing.splitlines()) if f and f[0].isdigit()}
    rows = [r[:4] + ["overwritten" if percent.get(int(r[0])) == "0%" else "intact"] for r in rows]
with open(image, "rb") as f, open(table, "w") as out:
    out.write("record\tlocation\tname\tsize\tsha256" + ("\tcontent" if overwrite else "") + "\n")
    for rec, name, size, digest, state in rows:
        rec = int(rec)
        f.seek(m.offset(rec))
        head = f.read(48)
        if head[:4] != b"FILE" or int.from_bytes(head[44:48], "little") != rec or head[22:24] != b"\0\0":
            sys.exit(f"record {rec} ({name}) is not a deleted file record at {m.location(rec)}")
        out.write(f"{rec}\t{m.location(rec)}\t{os.path.basename(name)}\t{size}\t{digest}"
                  + (f"\t{state}" if overwrite else "") + "\n")

ext = m.extents()
# Which records hold pieces of $MFT's $DATA (more than "0" means the run
# list continues in extension records through the attribute list).
import subprocess
listing = subprocess.run(["istat", image, "0"], capture_output=True, text=True).stdout
pieces = sorted({int(x) for x in re.findall(r"^Type: 128-\d+ \tMFT Entry: (\d+)", listing, re.M)})
data_records = ",".join(map(str, pieces)) or "0"
records = sum(n for _, n in m.runs) * m.cluster // m.record
sample = rows[:: max(1, len(rows) // 8)][:8]
with open(info, "w") as f:
    f.write(f"image={os.path.basename(image).removesuffix('.partial')}\n")
    f.write(f"image_bytes={os.path.getsize(image)}\n")
    f.write(f"cluster_bytes={m.cluster}\nrecord_bytes={m.record}\n")
    f.write(f"mft_records={records}\n")
    f.write(f"deleted_files={len(rows)}\n")
    f.write(f"mft_extents={len(ext)}\n")
    f.write(f"mft_attribute_list={'yes' if '$ATTRIBUTE_LIST' in listing else 'no'}\n")
    f.write(f"mft_data_in_records={data_records}\n")
    f.write("mft_extent_records=" + ",".join(f"{a}-{b}" for a, b, _, _ in ext) + "\n")
    f.write(f"deleted_table={os.path.basename(table)}\n")
    f.write("content_rule=fNNNNNNN.dat holds (b'%07d\\n' % N) repeated, cut to (N * 7919) % 701 bytes"
            + (", 4096 bytes for the deleted ones" if overwrite else "") + "\n")
    if overwrite:
        f.write(f"overwritten_files={sum(r[4] == 'overwritten' for r in rows)}\n")
    for rec, name, size, digest, _ in sample:
        rec = int(rec)
        f.write(f"sample={rec},{m.location(rec)},{os.path.basename(name)},{size},{digest}\n")
print(f"{len(rows)} deleted files in {records} records, MFT in {len(ext)} extents", file=sys.stderr)
EOF

mv "$work" "$img"
echo "build_seconds=$(($(date +%s) - start))" >>"$info"
echo "complete=yes" >>"$info"
echo "scan volume: $img built in $(($(date +%s) - start)) s" >&2
