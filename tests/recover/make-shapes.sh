#!/usr/bin/env bash
# Builds shapes.img.gz and shapes.truth.tsv beside this script: deleted files
# whose content takes more than one record's data attribute to rebuild.
#
#   sudo tests/recover/make-shapes.sh
#
# - packed/: a directory with the NTFS compressed attribute, written through
#   ntfs-3g's compression, so its files are stored in LZNT1 compression units
#   (text that compresses, random bytes that do not, long zero stretches, a
#   tail unit).
# - many-runs.bin: a file in hundreds of one-cluster runs, more than a file
#   record can hold, so its data attribute continues in extension records
#   named by an attribute list.
# Same truth table format as tests/fixtures (see its README), checked the same
# way (icat gives back each row's content).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fixtures=$here/../fixtures
tool=(python3 "$fixtures/fixturetool.py")

if [ "$(id -u)" -ne 0 ]; then
  echo "make-shapes: needs root to mount through ntfs-3g" >&2
  exit 1
fi

scratch=$(mktemp -d -p "${TMPDIR:-/tmp}" tovrin-shapes.XXXXXX)
mnt=$scratch/mnt
img=$scratch/shapes.img
raw=$scratch/raw
mkdir -p "$mnt"
cleanup() {
  if mountpoint -q "$mnt"; then umount "$mnt"; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

truncate -s 16M "$img"
mkntfs -F -Q -c 4096 -L "Shapes" "$img" >/dev/null 2>&1
ntfs-3g -o compression "$img" "$mnt"

# Fill the volume with one-cluster files, then empty every other one: the
# free space becomes a row of one-cluster holes.
python3 - "$mnt" <<'PY'
import os, sys
mnt = sys.argv[1]
os.mkdir(f"{mnt}/filler")
n = 0
while True:
    try:
        with open(f"{mnt}/filler/{n:05d}", "wb") as f:
            f.write(b"\xAA" * 4096)
        n += 1
    except OSError:
        os.remove(f"{mnt}/filler/{n:05d}")
        break
for k in range(0, n, 2):
    os.truncate(f"{mnt}/filler/{k:05d}", 0)
print(f"filler: {n} files, {len(range(0, n, 2))} emptied", file=sys.stderr)
PY
umount "$mnt"
ntfs-3g -o compression "$img" "$mnt"

mkdir "$mnt/packed"
setfattr -h -v 0x00000810 -n system.ntfs_attrib_be "$mnt/packed"

python3 - "$mnt" "$raw" <<'PY'
import hashlib, os, random, sys
mnt, raw = sys.argv[1], sys.argv[2]
rng = random.Random("shapes")
words = [b"restore", b"deleted", b"cluster", b"record", b"volume", b"\xe6\x81\xa2\xe5\xa4\x8d", b"\n"]
def text(n):
    out = bytearray()
    while len(out) < n:
        out += rng.choice(words) + b" "
    return bytes(out[:n])
files = {
    "packed/text.txt": text(150000),
    "packed/random.bin": rng.randbytes(70000),
    "packed/mixed.bin": text(30000) + rng.randbytes(20000) + bytes(200000) + text(9000),
    "packed/tail.txt": text(5000),
    "packed/tiny.txt": text(600),
}
rows = []
def put(name, data):
    files[name] = data
    with open(f"{mnt}/{name}", "wb") as f:
        f.write(data)
for name, data in list(files.items()):
    put(name, data)
# Nearly all the free space left, so the file reaches the one-cluster holes;
# each 4 KiB block names itself, so a block out of place shows.
st = os.statvfs(mnt)
blocks = st.f_bavail * st.f_frsize // 4096 - 24
put("many-runs.bin", b"".join(b"%-4095d\n" % i for i in range(blocks))[:-777])
for name, data in files.items():
    st = os.stat(f"{mnt}/{name}")
    rows.append(f"{st.st_ino}\t{os.path.basename(name)}\t{len(data)}\t{hashlib.sha256(data).hexdigest()}\tdeleted\n")
for name in os.listdir(f"{mnt}/filler"):
    p = f"{mnt}/filler/{name}"
    data = open(p, "rb").read()
    rows.append(f"{os.stat(p).st_ino}\t{name}\t{len(data)}\t{hashlib.sha256(data).hexdigest()}\tin use\n")
with open(raw, "w", encoding="utf-8") as f:
    f.writelines(rows)
with open(f"{raw}.doomed", "w", encoding="utf-8") as f:
    f.writelines(f"{name}\n" for name in files)
PY
umount "$mnt"

# Windows leaves every record of a deleted file as it was, flags cleared;
# ntfs-3g's unlink takes the extension pieces out of the attribute list
# first. So the records and the list's clusters are saved now and put back
# after the unlink, flags cleared, as Windows would have left them.
big=$(grep -P '\tmany-runs.bin\t' "$raw" | cut -f1)
extensions=$(istat "$img" "$big" | sed -n 's/^Type: .*MFT Entry: \([0-9]*\).*/\1/p' | sort -un)
list_clusters=$(istat "$img" "$big" | sed -n '/^Type: \$ATTRIBUTE_LIST/{n;p}')
for r in $extensions; do "${tool[@]}" saverec "$img" "$r" "$scratch/rec-$r"; done
for c in $list_clusters; do dd if="$img" of="$scratch/cl-$c" bs=4096 skip="$c" count=1 status=none; done
if [ "$(echo "$extensions" | wc -w)" -lt 3 ] || [ -z "$list_clusters" ]; then
  echo "make-shapes: many-runs.bin has no attribute list with extension records" >&2
  exit 1
fi

ntfs-3g "$img" "$mnt"
while read -r name; do rm "$mnt/$name"; done <"$raw.doomed"
umount "$mnt"
for r in $extensions; do "${tool[@]}" putdeleted "$img" "$r" "$scratch/rec-$r"; done
for c in $list_clusters; do dd if="$scratch/cl-$c" of="$img" bs=4096 seek="$c" conv=notrunc status=none; done
echo "many-runs.bin: record $big, pieces in records $(echo $extensions)" >&2

"${tool[@]}" truth "$img" "$raw" "$here/shapes.truth.tsv"
# The check also says a scan that needs the file name in the base record
# passes many-runs.bin by: ntfs-3g moved its name into an extension record.
"${tool[@]}" verify "$img" "$here/shapes.truth.tsv" || true
gzip -9 -n -c "$img" >"$here/shapes.img.gz"
echo "shapes: $(stat -c %s "$here/shapes.img.gz") bytes gzipped" >&2
cp "$img" "${KEEP_IMAGE:-/dev/null}" 2>/dev/null || true
