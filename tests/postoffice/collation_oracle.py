#!/usr/bin/env python3
"""Independent oracle of the directory's collation tables.

For every byte 0x80-0xFF of a single-byte character set: decode it with Python's codec, fold it
with NFD and keep the first character; an ASCII letter becomes its capital, other ASCII stays.
A byte the codec cannot decode, or whose first folded character is not ASCII, maps to itself.

usage: collation_oracle.py mac_roman|cp1252   prints 128 decimal values, one per line.
"""
import sys
import unicodedata


def fold(codec, byte):
    try:
        ch = bytes([byte]).decode(codec)
    except UnicodeDecodeError:
        return byte
    first = unicodedata.normalize("NFD", ch)[0]
    if ord(first) >= 128:
        return byte
    if "a" <= first <= "z":
        first = first.upper()
    return ord(first)


def main():
    codec = sys.argv[1]
    for b in range(128, 256):
        print(fold(codec, b))


if __name__ == "__main__":
    main()
