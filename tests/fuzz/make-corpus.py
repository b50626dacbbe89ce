#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets from the fixture volumes.

    tests/fuzz/make-corpus.py [OUTDIR]      (default: tests/fuzz/corpus)

OUTDIR/record      file records as they lie on the volumes (before fixup)
OUTDIR/data-runs   run lists, from the run list offset to the end marker
OUTDIR/lznt1       LZNT1 compression units of the shapes volume's files
OUTDIR/volume      small volumes for the targets that open one: a boot sector,
                   then the bytes from the MFT's first record on (the target
                   puts them where the boot sector says the MFT lies). Records
                   0-15 come as they are; the deleted records chosen follow
                   from record 16 on, renumbered, with the clusters of their
                   data and attribute lists copied behind them and their run
                   lists pointed there.

Plain Python 3 and gzip; the same fixtures give the same bytes.
"""

import gzip
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures")

STRIDE = 512  # the update sequence protects 512-byte strides on every sector size
FIRST_SLOT = 16  # the first record a scan walks

DATA = 0x80
ATTRIBUTE_LIST = 0x20


def u16(b, o):
    return struct.unpack_from("<H", b, o)[0]


def u32(b, o):
    return struct.unpack_from("<I", b, o)[0]


def u64(b, o):
    return struct.unpack_from("<Q", b, o)[0]


def decode_runs(b):
    """(first cluster or None for sparse, clusters) per run, and the bytes used."""
    runs, p, lcn = [], 0, 0
    while p < len(b) and b[p] != 0:
        lw, ow = b[p] & 15, b[p] >> 4
        count = int.from_bytes(b[p + 1 : p + 1 + lw], "little")
        delta = int.from_bytes(b[p + 1 + lw : p + 1 + lw + ow], "little", signed=True)
        p += 1 + lw + ow
        if ow == 0:
            runs.append((None, count))
        else:
            lcn += delta
            runs.append((lcn, count))
    return runs, p + 1


def width(value, signed):
    n = 1
    while True:
        try:
            value.to_bytes(n, "little", signed=signed)
            return n
        except OverflowError:
            n += 1


def encode_runs(runs):
    out, previous = bytearray(), 0
    for lcn, count in runs:
        length = count.to_bytes(width(count, False), "little")
        if lcn is None:
            offset = b""
        else:
            # Signed even for the first run: every reader takes it the same way.
            offset = (lcn - previous).to_bytes(width(lcn - previous, True), "little", signed=True)
            previous = lcn
        out += bytes([len(offset) << 4 | len(length)]) + length + offset
    return bytes(out + b"\0")


def undo_fixup(record):
    record = bytearray(record)
    u, n = u16(record, 4), u16(record, 6)
    for i in range(1, n):
        record[i * STRIDE - 2 : i * STRIDE] = record[u + 2 * i : u + 2 * i + 2]
    return record


def apply_fixup(record):
    u, n = u16(record, 4), u16(record, 6)
    for i in range(1, n):
        record[u + 2 * i : u + 2 * i + 2] = record[i * STRIDE - 2 : i * STRIDE]
        record[i * STRIDE - 2 : i * STRIDE] = record[u : u + 2]
    return bytes(record)


def attributes(record):
    """(offset, type, length) of each attribute of a repaired record."""
    at, used = u16(record, 20), u32(record, 24)
    while at + 8 <= used and u32(record, at) != 0xFFFFFFFF:
        length = u32(record, at + 4)
        if length < 16:
            break
        yield at, u32(record, at), length
        at += length


class Volume:
    def __init__(self, name):
        with gzip.open(os.path.join(FIXTURES, name + ".img.gz")) as f:
            self.bytes = f.read()
        boot = self.bytes[:512]
        self.sector = u16(boot, 11)
        self.cluster = self.sector * boot[13]
        per_record = boot[64]
        self.record_size = per_record * self.cluster if per_record < 128 else 1 << (256 - per_record)
        self.mft = u64(boot, 48) * self.cluster
        record0 = undo_fixup(self.bytes[self.mft : self.mft + self.record_size])
        self.mft_runs = self.runs_of(record0, DATA)

    def runs_of(self, record, type_code):
        for at, t, length in attributes(record):
            if t == type_code and record[at + 8] == 1:
                return decode_runs(record[at + u16(record, at + 32) : at + length])[0]
        return []

    def location(self, number):
        vcn, within = divmod(number * self.record_size, self.cluster)
        for lcn, count in self.mft_runs:
            if vcn < count:
                return (lcn + vcn) * self.cluster + within
            vcn -= count
        raise SystemExit(f"record {number} lies beyond the MFT")

    def record(self, number):
        at = self.location(number)
        return self.bytes[at : at + self.record_size]

    def clusters(self, lcn, count):
        return self.bytes[lcn * self.cluster : (lcn + count) * self.cluster]


def run_list_bytes(record):
    """The run lists of a record's non-resident attributes, as stored."""
    repaired = undo_fixup(record)
    for at, _, length in attributes(repaired):
        if repaired[at + 8] == 1:
            start = at + u16(repaired, at + 32)
            yield bytes(repaired[start : start + decode_runs(repaired[start : at + length])[1]])


def volume_seed(vol, placed, copy_data):
    """A boot sector, records 0-15 and the `placed` records from record 16 on,
    then the clusters of the data attributes of the records in copy_data and
    of every non-resident attribute list, their run lists pointed at them."""
    numbers = list(range(FIRST_SLOT)) + placed
    slot_of = {n: i for i, n in enumerate(numbers) if i >= FIRST_SLOT or n == i}
    records = [undo_fixup(vol.record(n)) for n in numbers]
    mft_end = vol.mft + len(records) * vol.record_size
    data_start = -(-mft_end // vol.cluster) * vol.cluster
    next_cluster = data_start // vol.cluster
    data = bytearray()

    def move(runs):
        nonlocal next_cluster
        moved = []
        for lcn, count in runs:
            if lcn is None:
                moved.append((None, count))
                continue
            data.extend(vol.clusters(lcn, count))
            moved.append((next_cluster, count))
            next_cluster += count
        return moved

    def renumber(reference):
        number, sequence = reference & 0xFFFFFFFFFFFF, reference >> 48
        return slot_of.get(number, number) | sequence << 48

    for slot, (number, record) in enumerate(zip(numbers, records)):
        struct.pack_into("<I", record, 44, slot)
        base = u64(record, 32)
        if base:
            struct.pack_into("<Q", record, 32, renumber(base))
        for at, type_code, length in list(attributes(record)):
            list_at = None  # (buffer, start, length) of an attribute list's value
            if type_code == ATTRIBUTE_LIST and record[at + 8] == 0:
                list_at = (record, at + u16(record, at + 20), u32(record, at + 16))
            moving = record[at + 8] == 1 and (
                type_code == ATTRIBUTE_LIST or (type_code == DATA and number in copy_data)
            )
            if moving:
                runs_at = at + u16(record, at + 32)
                runs, _ = decode_runs(record[runs_at : at + length])
                start = len(data)
                encoded = encode_runs(move(runs))
                assert len(encoded) <= at + length - runs_at, "a moved run list must fit"
                record[runs_at : at + length] = encoded.ljust(at + length - runs_at, b"\0")
                if type_code == ATTRIBUTE_LIST:
                    list_at = (data, start, u64(record, at + 48))
            if list_at is not None:
                buffer, start, size = list_at
                e = start
                while e + 26 <= start + size and u16(buffer, e + 4) >= 26:
                    struct.pack_into("<Q", buffer, e + 16, renumber(u64(buffer, e + 16)))
                    e += u16(buffer, e + 4)

    mft = b"".join(apply_fixup(r) for r in records)
    gap = bytes(data_start - mft_end) if data else b""
    return vol.bytes[:512] + mft + gap + bytes(data)


def lznt1_units(vol, number, unit_clusters=16):
    """The stored clusters of each compressed unit of a record's data."""
    vcn, units = 0, {}
    for lcn, count in vol.runs_of(undo_fixup(vol.record(number)), DATA):
        for k in range(count):
            if lcn is not None:
                units.setdefault((vcn + k) // unit_clusters, []).append(lcn + k)
        vcn += count
    for unit in sorted(units):
        clusters = units[unit]
        if len(clusters) < unit_clusters:  # a whole unit is stored uncompressed
            yield b"".join(vol.clusters(c, 1) for c in clusters).rstrip(b"\0")


def main(argv):
    out = argv[1] if len(argv) > 1 else os.path.join(HERE, "corpus")
    seeds = {}

    def put(kind, name, content):
        seeds[os.path.join(out, kind, name)] = content

    names = Volume("names")
    shapes = Volume("shapes")
    mft_list = Volume("mft-list")
    mft_extents = Volume("mft-extents")
    sectors_4k = Volume("sectors-4k")
    big_clusters = Volume("big-clusters")
    fragments = Volume("fragments")

    record_seeds = [
        (names, 3, "volume-label"),
        (names, 64, "in-use"),
        (names, 66, "resident"),
        (names, 68, "two-clusters"),
        (names, 79, "sparse"),
        (names, 80, "deleted-dir"),
        (names, 82, "dos-name-only"),
        (names, 87, "dos-and-win32-names"),
        (shapes, 2727, "compressed"),
        (shapes, 2732, "attribute-list-base"),
        (shapes, 2733, "extension-file-name"),
        (shapes, 2734, "extension-data"),
        (mft_list, 0, "mft-with-attribute-list"),
        (mft_list, 15, "mft-extension"),
        (mft_extents, 0, "mft-26-extents"),
        (big_clusters, 66, "64k-clusters"),
        (sectors_4k, 66, "4k-resident-3000"),
        (sectors_4k, 68, "4k-two-clusters"),
        (fragments, 393, "seven-runs"),
    ]
    for vol, number, name in record_seeds:
        put("record", name, vol.record(number))
        if name in ("sparse", "compressed", "attribute-list-base", "extension-data",
                    "mft-26-extents", "mft-extension", "seven-runs", "64k-clusters"):
            for i, runs in enumerate(run_list_bytes(vol.record(number))):
                put("data-runs", f"{name}-{i}", runs)

    for number, name in ((2727, "text"), (2729, "mixed"), (2730, "tail")):
        for i, unit in enumerate(lznt1_units(shapes, number)):
            if len(unit) <= 12 << 10:
                put("lznt1", f"{name}-{i}", unit)

    put("volume", "names", volume_seed(names, [64, 65, 66, 68, 71, 79, 80, 82, 83, 87],
                                       copy_data={68, 79, 87}))
    put("volume", "shapes", volume_seed(shapes, [2732, 2733, 2734, 2727, 2730, 2731],
                                        copy_data={2727, 2730}))
    put("volume", "mft-list", volume_seed(mft_list, [16, 119, 123, 127], copy_data=set()))
    put("volume", "mft-extents", volume_seed(mft_extents, [119, 123], copy_data=set()))
    put("volume", "sectors-4k", volume_seed(sectors_4k, [65, 66, 68], copy_data={68}))

    for path, content in sorted(seeds.items()):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
    total = sum(len(c) for c in seeds.values())
    print(f"{len(seeds)} seeds, {total} bytes, in {out}")


if __name__ == "__main__":
    main(sys.argv)
