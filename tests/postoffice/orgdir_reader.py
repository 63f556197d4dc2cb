#!/usr/bin/env python3
"""Independent reader of a directory folder (OrgDir), written from its file layout.

"Index" (little-endian): page count N (int16), version (float32), character set (uint16),
98 zero bytes; then N records of 22 bytes: low key (10), volume (int16), page-folder ID (int32),
page-file number (int16), 4 zero bytes. Page folders are named PD0, PD1 ...; page files by
their decimal number, holding packed client records: total length L (uint16, at most 530), a
10-byte key, 18 bytes of fixed part, ... and a trailing copy of L.

usage: orgdir_reader.py <OrgDir path>
Prints, for each of NameIdx, UserIdx and CIDIdx in that order:
  index <name> pages <N> version <v> charset <c>
  page <i> key <hex> volume <v> folder <id> file <n>
  folder <PDj> <file>:<size> ...  (files in numeric order)
  records <PDj>/<file> <L> ...     (for page files that are not empty)
  other <PDj> <name> ...           (files not named by a number, when there are any)
then, when a change was cut short and its undo journal "ODJournal" is left in the folder:
  journal <records> [cut]          (cut: the last record was not written whole)
  undo <index> <slot> <file> <folder> <old size> <position>   (one line per whole record)

"ODJournal" (little-endian): "QVODUND1", then records: body length L (uint32), the body
(index uint8, page slot uint16, page-file number int16, page-folder ID int32, old size uint32,
position uint32, then old size - position bytes) and the CRC-32 of the body (uint32).
and exits 1 with a message on any inconsistency.
"""
import os
import struct
import sys
import zlib


def fail(message):
    print("error:", message)
    sys.exit(1)


def read_index(path, name):
    data = open(os.path.join(path, name, "Index"), "rb").read()
    if len(data) < 106:
        fail(f"{name}: Index shorter than its header")
    count, version, charset = struct.unpack_from("<hfH", data, 0)
    if any(data[8:106]):
        fail(f"{name}: header padding not zero")
    if len(data) != 106 + 22 * count:
        fail(f"{name}: Index holds {len(data)} bytes for {count} pages")
    print(f"index {name} pages {count} version {version:.1f} charset {charset}")
    for i in range(count):
        key, volume, folder, page, pad = struct.unpack_from("<10shihI", data, 106 + 22 * i)
        if pad != 0:
            fail(f"{name}: page {i} padding not zero")
        print(f"page {i} key {key.hex()} volume {volume} folder {folder} file {page}")


def read_pages(path, name):
    folders = sorted((f for f in os.listdir(os.path.join(path, name)) if f.startswith("PD")),
                     key=lambda f: int(f[2:]))
    for folder in folders:
        full = os.path.join(path, name, folder)
        names = os.listdir(full)
        # Anything not named by a page number (a rewrite's temporary file left by a crash) is
        # not part of the index.
        files = sorted((f for f in names if f.isdigit()), key=int)
        others = sorted(f for f in names if not f.isdigit())
        if others:
            print(f"other {folder} " + " ".join(others))
        print(f"folder {folder} " + " ".join(f"{f}:{os.path.getsize(os.path.join(full, f))}"
                                             for f in files))
        for f in files:
            data = open(os.path.join(full, f), "rb").read()
            if not data:
                continue
            lengths = []
            at = 0
            while at < len(data):
                if at + 2 > len(data):
                    fail(f"{folder}/{f}: record cut at {at}")
                (length,) = struct.unpack_from("<H", data, at)
                if length < 38 or length > 530 or at + length > len(data):
                    fail(f"{folder}/{f}: bad record length {length} at {at}")
                (trailer,) = struct.unpack_from("<H", data, at + length - 2)
                if trailer != length:
                    fail(f"{folder}/{f}: trailing length {trailer} != {length}")
                lengths.append(str(length))
                at += length
            print(f"records {folder}/{f} " + " ".join(lengths))


def read_journal(path):
    data = open(os.path.join(path, "ODJournal"), "rb").read()
    if len(data) < 8:
        print("journal 0 cut" if data else "journal 0")
        return
    if data[:8] != b"QVODUND1":
        fail("journal: bad header")
    lines = []
    at = 8
    cut = False
    while at < len(data):
        if at + 4 > len(data):
            cut = True
            break
        (length,) = struct.unpack_from("<I", data, at)
        if length < 17 or at + 8 + length > len(data):
            cut = True
            break
        body = data[at + 4:at + 4 + length]
        (crc,) = struct.unpack_from("<I", data, at + 4 + length)
        if crc != zlib.crc32(body):
            cut = True
            break
        index, slot, number, folder, old, position = struct.unpack_from("<BHhiII", body, 0)
        if index > 2 or position > old or length != 17 + old - position:
            fail(f"journal: bad record at {at}")
        lines.append(f"undo {index} {slot} {number} {folder} {old} {position}")
        at += 8 + length
    if cut and at + 8 <= len(data) and at + 8 + struct.unpack_from("<I", data, at)[0] <= len(data):
        fail(f"journal: damaged record at {at}")
    print(f"journal {len(lines)}" + (" cut" if cut else ""))
    for line in lines:
        print(line)


def main():
    path = sys.argv[1]
    top = sorted(os.listdir(path))
    journal = "ODJournal" in top
    if journal:
        top.remove("ODJournal")
    if top != ["CIDIdx", "NameIdx", "UserIdx"]:
        fail(f"OrgDir holds {top}")
    for name in ("NameIdx", "UserIdx", "CIDIdx"):
        read_index(path, name)
        read_pages(path, name)
    if journal:
        read_journal(path)


if __name__ == "__main__":
    main()
