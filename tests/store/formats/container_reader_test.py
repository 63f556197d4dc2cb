#!/usr/bin/env python3
"""Checks the independent container reader against the golden container (written by
make_golden.py straight from the byte tables) and against damaged copies of it."""

import os
import struct
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import container_reader  # noqa: E402

GOLDEN = os.path.join(HERE, "..", "golden", "krinfo.bin")


def lines_of(data):
    return dict(line.split("=", 1) for line in container_reader.read(data))


def expect_error(data, what):
    try:
        container_reader.read(data)
    except container_reader.FormatError:
        return
    raise AssertionError("no error for " + what)


def main():
    with open(GOLDEN, "rb") as f:
        golden = f.read()
    got = lines_of(golden)
    want = {
        "header.itemsStart": "5062", "header.aclCount": "1", "acl[0].cid": "42",
        "acl[0].rights": "15", "acl[0].group": "-1", "recycle[0].link": '3/22136/"M0000"',
        "forms.count": "4", "forms[2].index": "3", "items.count": "2", "items.recordSize": "208",
        "item[1].name": '"Hello"', "item[1].size": "-2", "item[0].link": '3/4660/"KRInfo"',
        "area.99.offset": "1090", "area.99.size": "3006",
    }
    for key, value in want.items():
        assert got.get(key) == value, (key, got.get(key), value)

    def patched(offset, fmt, *values):
        data = bytearray(golden)
        struct.pack_into(fmt, data, offset, *values)
        return bytes(data)

    expect_error(golden[:900], "a cut header")
    expect_error(golden[:-1], "a cut item record")
    expect_error(patched(678, "<I", 329), "width 329")
    expect_error(patched(20, "<H", 200), "an access list passing the items")
    expect_error(patched(566, "<I", 55), "forms data cut inside a record")
    expect_error(patched(2, "<I", 900), "items inside the header")
    expect_error(patched(966 + 1024 * 0 + 2, ">H", 0xFFFF), "a form record passing its area")
    expect_error(patched(5062 + 208 + 168, "<I", 25), "soft data passing the width")
    expect_error(patched(5062 + 24, "<B", 32), "a name passing its field")

    # The command line answers "error: ..." and status 1 on a damaged file.
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(golden[:900])
    try:
        status = os.system("'%s' '%s' '%s' > /dev/null" % (sys.executable,
                           os.path.join(HERE, "container_reader.py"), f.name))
        assert os.waitstatus_to_exitcode(status) == 1
    finally:
        os.unlink(f.name)
    print("container reader: ok")


if __name__ == "__main__":
    main()
