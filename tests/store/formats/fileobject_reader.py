#!/usr/bin/env python3
"""Reads a file object (type 35) on its own, from the stored format's byte tables, and prints it
as one "key=value" line per field, for tests to compare with what the store wrote.

usage: fileobject_reader.py FILE

The 1024-byte header is little-endian: 1 at 0, the magic 0x5E7D3C9A at 2, the fork being
uploaded at 6 (12 data, 13 resource, 0 complete), the description at 8 (length byte and 81
characters), the file information at 90 (type and creator as four characters, Finder flags,
the name as a length byte and 31 characters, data and resource fork sizes, creation and
modification times) and the fork order at 148 (0: data fork first). The first fork starts at
1024, the second at 1024 plus the first's size rounded up to a multiple of 1024.
A file that breaks the format prints one line "error: <what>" and exits with status 1.

Lines: header.<field>=..., fork.data.offset / .size / .sha256, fork.resource.offset / ...
"""

import hashlib
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from container_reader import FormatError, pstring, quoted, run_reader  # noqa: E402

HEADER_SIZE = 1024
MAGIC = 0x5E7D3C9A


def four(data):
    return quoted(data.decode("latin-1"))


def read(data):
    if len(data) < HEADER_SIZE:
        raise FormatError("file of %d bytes is shorter than the header" % len(data))
    one, magic, current = struct.unpack_from("<HIH", data, 0)
    if one != 1 or magic != MAGIC:
        raise FormatError("not a file object (%d, %#x)" % (one, magic))
    if data[8] > 81 or data[100] > 31:
        raise FormatError("a description or name too long")
    flags, = struct.unpack_from("<H", data, 98)
    data_size, rez_size, created, modified, order = struct.unpack_from("<IIIIH", data, 132)
    lines = [
        "header.currentFork=%d" % current,
        "header.description=%s" % quoted(pstring(data[8:90])),
        "header.type=%s" % four(data[90:94]),
        "header.creator=%s" % four(data[94:98]),
        "header.finderFlags=%d" % flags,
        "header.name=%s" % quoted(pstring(data[100:132])),
        "header.dataSize=%d" % data_size,
        "header.rezSize=%d" % rez_size,
        "header.created=%d" % created,
        "header.modified=%d" % modified,
        "header.forkOrder=%d" % order,
    ]
    forks = [("data", data_size), ("resource", rez_size)]
    if order != 0:
        forks.reverse()
    pos = HEADER_SIZE
    for name, size in forks:
        if pos + size > len(data):
            raise FormatError("the %s fork (%d bytes at %d) passes the end (%d)" % (name, size, pos, len(data)))
        lines.append("fork.%s.offset=%d" % (name, pos))
        lines.append("fork.%s.size=%d" % (name, size))
        lines.append("fork.%s.sha256=%s" % (name, hashlib.sha256(data[pos : pos + size]).hexdigest()))
        pos += (size + 1023) // 1024 * 1024
    return lines


if __name__ == "__main__":
    sys.exit(run_reader(read, sys.argv))
