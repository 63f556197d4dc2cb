#!/usr/bin/env python3
"""Independent reader of a post office's system profile ("ConfMap"), written from its byte table.

usage: confmap_reader.py <ConfMap> <ConfKey>

The key file is "SKeyAES2" and the post office's 256-bit key (40 bytes); while an old key is being
replaced its 4 bytes follow (44 bytes). The profile is 1194 bytes XORed with the AES-256-CTR
keystream under that key, the initial counter block 5A 31 (the kind) and 14 zero bytes (label 0,
block counter 0): decoded here by the openssl command-line tool.

An older key file is 8 bytes: "SKey" and a 32-bit key, little-endian; its profile is scrambled
thus: a 32-bit state starts at key XOR (seed 0x5A31 in both halves); for each byte the state
becomes state * 1664525 + 1013904223 (mod 2^32) and the byte is XORed with the low 8 bits. A
44-byte key file holds a profile under either key: the one whose CRC matches.

The clear profile's CRC word (offset 1072) is the CRC-16/XMODEM of the 1194 bytes with that
word zero, stored with its two bytes exchanged, then little-endian.

Prints "ERROR <why>" or one line per field: "<offset> <value>" (numbers in decimal, the float
with 3 decimals, length-prefixed texts as text), then "crc ok" or "crc bad".
"""

import struct
import subprocess
import sys

FIELDS = [  # offset, width, kind: f float, s signed, u unsigned, p length-prefixed text
    (0, 4, "f"), (4, 4, "u"), (32, 4, "s"), (36, 2, "s"), (38, 2, "s"), (44, 4, "s"),
    (52, 4, "s"), (82, 16, "p"), (300, 16, "p"), (316, 2, "s"), (318, 2, "s"), (320, 4, "s"),
    (328, 2, "s"), (330, 2, "u"), (332, 2, "s"), (334, 2, "s"), (336, 2, "s"), (338, 4, "s"),
    (342, 4, "u"), (346, 4, "u"), (350, 2, "s"), (992, 2, "s"), (994, 2, "s"), (996, 2, "s"),
    (998, 4, "s"), (1002, 24, "p"), (1026, 24, "p"), (1050, 2, "s"), (1052, 4, "s"),
    (1056, 4, "s"), (1068, 4, "s"), (1074, 2, "s"), (1078, 4, "s"), (1082, 4, "u"),
    (1086, 2, "s"), (1096, 2, "s"), (1098, 2, "u"), (1100, 2, "u"), (1102, 4, "s"),
    (1106, 2, "s"), (1108, 4, "s"), (1112, 2, "u"), (1114, 2, "s"), (1116, 4, "u"),
    (1120, 2, "s"), (1122, 2, "u"), (1124, 2, "u"), (1126, 32, "p"), (1158, 2, "u"),
    (1168, 2, "u"), (1170, 2, "s"), (1172, 2, "s"), (1174, 2, "s"), (1178, 4, "s"),
    (1182, 2, "u"),
]


def crc16_xmodem(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else (crc << 1)
            crc &= 0xFFFF
    return crc


def old_scramble(raw, key):
    state = key ^ (0x5A31 * 0x10001)
    clear = bytearray(raw)
    for i in range(len(clear)):
        state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
        clear[i] ^= state & 0xFF
    return clear


def aes_ctr(raw, key):
    done = subprocess.run(["openssl", "enc", "-d", "-aes-256-ctr", "-K", key.hex(),
                           "-iv", "5A31" + "00" * 14], input=raw, capture_output=True, check=True)
    return bytearray(done.stdout)


def crc_ok(clear):
    stored = struct.unpack("<H", bytes(clear[1072:1074]))[0]
    copy = bytearray(clear)
    copy[1072:1074] = b"\0\0"
    crc = crc16_xmodem(copy)
    return ((crc & 0xFF) << 8 | (crc >> 8)) == stored


def main():
    if len(sys.argv) != 3:
        print("ERROR usage")
        return
    raw = open(sys.argv[1], "rb").read()
    key_file = open(sys.argv[2], "rb").read()
    if len(raw) != 1194:
        print("ERROR size %d" % len(raw))
        return
    if len(key_file) == 8 and key_file[:4] == b"SKey":
        clear = old_scramble(raw, struct.unpack("<I", key_file[4:])[0])
    elif len(key_file) in (40, 44) and key_file[:8] == b"SKeyAES2":
        clear = aes_ctr(raw, key_file[8:40])
        if len(key_file) == 44 and not crc_ok(clear):
            old = old_scramble(raw, struct.unpack("<I", key_file[40:])[0])
            if crc_ok(old):
                clear = old
    else:
        print("ERROR bad key file")
        return
    for offset, width, kind in FIELDS:
        chunk = bytes(clear[offset:offset + width])
        if kind == "f":
            value = "%.3f" % struct.unpack("<f", chunk)[0]
        elif kind == "p":
            value = chunk[1:1 + min(chunk[0], width - 1)].decode("latin-1")
        else:
            fmt = {(2, "s"): "<h", (2, "u"): "<H", (4, "s"): "<i", (4, "u"): "<I"}[(width, kind)]
            value = str(struct.unpack(fmt, chunk)[0])
        print("%d %s" % (offset, value))
    stored = struct.unpack("<H", bytes(clear[1072:1074]))[0]
    clear[1072:1074] = b"\0\0"
    crc = crc16_xmodem(clear)
    swapped = ((crc & 0xFF) << 8) | (crc >> 8)
    print("crc ok" if swapped == stored else "crc bad")


main()
