#!/usr/bin/env python3
"""Checks the independent document reader against the golden document (written by
make_golden.py straight from the byte tables) and against damaged copies of it."""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import document_reader  # noqa: E402

GOLDEN = os.path.join(HERE, "..", "golden", "document.bin")


def lines_of(data):
    return dict(line.split("=", 1) for line in document_reader.read(data))


def expect_error(data, what):
    try:
        document_reader.read(data)
    except document_reader.FormatError:
        return
    raise AssertionError("no error for " + what)


def main():
    with open(GOLDEN, "rb") as f:
        data = f.read()
    lines = lines_of(data)
    assert lines["header.subject"] == '"Re: test"', lines["header.subject"]
    assert lines["to[1].name"] == '"Cy"', lines["to[1].name"]
    assert lines["part.to.offset"] == "668"
    assert lines["part.body.offset"] == "1049"
    assert lines["form.count"] != "0"
    # A whole history record appended after the parts is read as appended, uncounted.
    appended = lines_of(data + bytes([11, 6]) + bytes(72))
    assert appended["history.count"] == "1" and appended["history.appended"] == "1", appended
    assert appended["history[1].action"] == "11" and appended["history[1].clientKind"] == "3"
    # A part that passes the end, bytes after the last part, a bad name record size.
    expect_error(data[:-1], "a cut file")
    expect_error(data + b"\0", "a trailing byte")
    bad = bytearray(data)
    struct.pack_into("<h", bad, 320, 123)
    expect_error(bytes(bad), "a name record size of 123")
    bad = bytearray(data)
    struct.pack_into("<I", bad, 230, 26)
    struct.pack_into("<I", bad, 268, 5)
    expect_error(bytes(bad), "a form cut inside a record")
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
