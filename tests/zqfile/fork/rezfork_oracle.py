#!/usr/bin/env python3
"""An independent reader of resource-fork files, written from the layout alone, for the tests.

Usage: rezfork_oracle.py FILE [BASE [LENGTH]]
Prints one line per resource, in map order: the four-character type, the id, the name in
brackets (empty when it has none) and the data in hexadecimal; or one line "ERROR <why>" when
the fork breaks the layout. Exit code 0 either way.
"""
import struct
import sys


def read_fork(data):
    if len(data) < 16:
        return "ERROR short header", []
    data_off, map_off, data_len, map_len = struct.unpack(">iiii", data[:16])
    for v in (data_off, map_off, data_len, map_len):
        if v < 0 or v > len(data):
            return "ERROR header", []
    if map_off + 30 > len(data):
        return "ERROR map header", []
    if data[map_off:map_off + 16] != data[:16]:
        return "ERROR header copy", []
    type_list, name_list, types_minus1 = struct.unpack(">hhh", data[map_off + 24:map_off + 30])
    if type_list != 28:
        return "ERROR type list offset", []
    ntypes = types_minus1 + 1
    refs_start = map_off + type_list + 2 + 8 * ntypes
    names_start = map_off + name_list
    if refs_start > names_start or names_start > len(data):
        return "ERROR lists", []
    if (names_start - refs_start) % 12:
        return "ERROR reference list size", []
    if map_off + map_len != len(data) or data_off + data_len != map_off:
        return "ERROR lengths", []
    out = []
    used_names = 0
    for t in range(ntypes):
        entry = map_off + 30 + 8 * t
        code = data[entry:entry + 4].decode("latin-1")
        count_minus1, ref_off = struct.unpack(">hH", data[entry + 4:entry + 8])
        for k in range(count_minus1 + 1):
            ref = map_off + type_list + ref_off + 12 * k
            if ref + 12 > names_start:
                return "ERROR reference beyond the list", []
            rid, name_off = struct.unpack(">hh", data[ref:ref + 4])
            offset = int.from_bytes(data[ref + 5:ref + 8], "big")
            name = ""
            if name_off >= 0:
                at = names_start + name_off
                if at >= len(data):
                    return "ERROR name offset", []
                n = data[at]
                name = data[at + 1:at + 1 + n].decode("latin-1")
                used_names += n + 1
            at = data_off + offset
            if at + 4 > map_off:
                return "ERROR data offset", []
            (length,) = struct.unpack(">I", data[at:at + 4])
            if at + 4 + length > map_off:
                return "ERROR data length", []
            out.append("%s %d [%s] %s" % (code, rid, name, data[at + 4:at + 4 + length].hex()))
    if used_names != len(data) - names_start:
        return "ERROR name list size", []
    return None, out


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    base = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    length = int(sys.argv[3]) if len(sys.argv) > 3 else len(data) - base
    error, lines = read_fork(data[base:base + length])
    if error:
        print(error)
    for line in lines:
        print(line)


if __name__ == "__main__":
    main()
