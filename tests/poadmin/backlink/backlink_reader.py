#!/usr/bin/env python3
"""Reads a conference's "BackLink" file from its byte layout alone and prints it as lines:

    count=N
    entry.I=DIRID,VOLUME,KEY

The file: int32 count, 60 zero bytes, then count entries of 12 little-endian bytes (int32
directory ID, int16 volume, int32 key, int16 zero), nothing after them. Any departure prints
"error: ..." and exits 1.

usage: backlink_reader.py FILE
"""

import struct
import sys


def read(data):
    if len(data) < 64:
        raise ValueError(f"{len(data)} bytes, shorter than the 64-byte header")
    (count,) = struct.unpack_from("<i", data, 0)
    if count < 0:
        raise ValueError(f"negative count {count}")
    if any(data[4:64]):
        raise ValueError("header bytes 4-63 are not zero")
    if len(data) != 64 + 12 * count:
        raise ValueError(f"{len(data)} bytes for {count} entries")
    entries = []
    for i in range(count):
        dir_id, volume, key, pad = struct.unpack_from("<ihih", data, 64 + 12 * i)
        if pad != 0:
            raise ValueError(f"entry {i}: bytes 10-11 are not zero")
        entries.append((dir_id, volume, key))
    return entries


def main():
    if len(sys.argv) != 2:
        print("error: usage: backlink_reader.py FILE")
        return 1
    try:
        with open(sys.argv[1], "rb") as f:
            entries = read(f.read())
    except (OSError, ValueError) as e:
        print(f"error: {e}")
        return 1
    print(f"count={len(entries)}")
    for i, (dir_id, volume, key) in enumerate(entries):
        print(f"entry.{i}={dir_id},{volume},{key}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
