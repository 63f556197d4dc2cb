#!/usr/bin/env python3
"""Independent reader of a user's stored login password, written from the byte layouts of the
user profile "KRProf" and the post office's key file "ConfKey".

usage: credential_reader.py <KRProf> <ConfKey>

ConfKey: "SKeyAES2" and the 32 bytes of the post office's AES-256 key (40 bytes).
KRProf: the login password is the 13-byte field at offset 608 (a length byte and at most 12
characters); bit value 4 of the 16-bit little-endian profile flags at offset 892 says it is
stored scrambled: XORed with the AES-256-CTR keystream whose initial counter block is the kind
3C 17 (big-endian), the label 608 as 8 big-endian bytes and 6 zero bytes. Decoded here by the
openssl command-line tool.

Prints "scrambled=<0|1>", "length=<n>" and "password=<text>", or "ERROR <why>".
"""

import subprocess
import sys

PASSWORD_AT = 608
FIELD = 13
FLAGS_AT = 892
KIND = 0x3C17


def main(argv):
    profile = open(argv[1], "rb").read()
    key_file = open(argv[2], "rb").read()
    if len(profile) < 940:
        print("ERROR profile too short")
        return 1
    if len(key_file) not in (40, 44) or key_file[:8] != b"SKeyAES2":
        print("ERROR not an AES key file")
        return 1
    key = key_file[8:40]
    flags = int.from_bytes(profile[FLAGS_AT:FLAGS_AT + 2], "little")
    field = profile[PASSWORD_AT:PASSWORD_AT + FIELD]
    scrambled = 1 if flags & 4 else 0
    if scrambled:
        iv = KIND.to_bytes(2, "big") + PASSWORD_AT.to_bytes(8, "big") + bytes(6)
        field = subprocess.run(
            ["openssl", "enc", "-aes-256-ctr", "-nosalt", "-nopad", "-K", key.hex(), "-iv", iv.hex()],
            input=field, capture_output=True, check=True).stdout
    length = field[0]
    if length > FIELD - 1:
        print("ERROR length %d" % length)
        return 1
    print("scrambled=%d" % scrambled)
    print("length=%d" % length)
    print("password=%s" % field[1:1 + length].decode("latin-1"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
