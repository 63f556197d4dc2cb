#!/usr/bin/env python3
"""Reads a disk-use report as tab-separated values with the csv module.

usage: diskuse_reader.py FILE
Prints one line per row: the number of fields, then the fields, separated by "|". Exits 2 with
a complaint when a line does not end in a line feed or holds a carriage return.
"""
import csv
import sys


def main():
    with open(sys.argv[1], "rb") as f:
        raw = f.read()
    if raw and not raw.endswith(b"\n"):
        print("error=last line without a line feed")
        return 2
    if b"\r" in raw:
        print("error=carriage return in the report")
        return 2
    text = raw.decode("latin-1")
    for row in csv.reader(text.splitlines(), delimiter="\t", quoting=csv.QUOTE_NONE):
        print("|".join([str(len(row))] + row))
    return 0


if __name__ == "__main__":
    sys.exit(main())
