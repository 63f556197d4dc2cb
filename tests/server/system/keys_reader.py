#!/usr/bin/env python3
"""Reads the server's key file "Keys" from its byte layout, written here independently of the
server: ten field records, each a 4-byte header (field ID, value length, both big-endian) and the
value (a big-endian 16-bit value type, then the data): byte strings (type 122) of 128 bytes for
e 1100, n 1104, d 1102, p 1106, q 1108, and their byte counts (type 7, a big-endian 16-bit
number) in 1101, 1105, 1103, 1107, 1109; the number is held in the first count bytes.

Usage: keys_reader.py KEYS [CIPHER_HEX]
Prints the checks (p*q == n, e*d == 1 mod lcm(p-1, q-1), the key accepted by the cryptography
package), e in hex, and with CIPHER_HEX the raw-RSA decryption of it by `openssl pkeyutl` with
the key rebuilt as PEM."""
import math
import os
import struct
import subprocess
import sys
import tempfile

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

ORDER = [1100, 1104, 1101, 1105, 1102, 1103, 1106, 1107, 1108, 1109]


def records(data):
    at, out = 0, []
    while at < len(data):
        field, length = struct.unpack_from(">HH", data, at)
        at += 4
        value = data[at:at + length]
        if len(value) != length:
            raise SystemExit("record %d runs past the file" % field)
        at += length
        out.append((field, struct.unpack_from(">H", value)[0], value[2:]))
    return out


def main():
    data = open(sys.argv[1], "rb").read()
    recs = records(data)
    fields = [r[0] for r in recs]
    if fields != ORDER or len(data) != 710:
        raise SystemExit("layout: %r, %d bytes" % (fields, len(data)))
    values = {}
    for field, vtype, value in recs:
        if field % 2 == 0:
            assert vtype == 122 and len(value) == 128, field
            values[field] = value
        else:
            assert vtype == 7 and len(value) == 2, field
            values[field] = struct.unpack(">h", value)[0]
    part = {name: int.from_bytes(values[f][:values[f + 1]], "big")
            for name, f in (("e", 1100), ("n", 1104), ("d", 1102), ("p", 1106), ("q", 1108))}
    e, n, d, p, q = (part[k] for k in "endpq")
    lcm = (p - 1) * (q - 1) // math.gcd(p - 1, q - 1)
    key = rsa.RSAPrivateNumbers(p, q, d, rsa.rsa_crt_dmp1(d, p), rsa.rsa_crt_dmq1(d, q),
                                rsa.rsa_crt_iqmp(p, q), rsa.RSAPublicNumbers(e, n)).private_key()
    print(p * q == n, (e * d) % lcm == 1, key.key_size, format(e, "x"))
    if len(sys.argv) > 2:
        pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                serialization.NoEncryption())
        with tempfile.TemporaryDirectory() as folder:
            key_file = os.path.join(folder, "key.pem")
            with open(os.open(key_file, os.O_WRONLY | os.O_CREAT, 0o600), "wb") as f:
                f.write(pem)
            with open(os.path.join(folder, "in"), "wb") as f:
                f.write(bytes.fromhex(sys.argv[2]))
            subprocess.run(["openssl", "pkeyutl", "-decrypt", "-inkey", key_file,
                            "-pkeyopt", "rsa_padding_mode:none", "-in",
                            os.path.join(folder, "in"), "-out", os.path.join(folder, "out")],
                           check=True)
            print(open(os.path.join(folder, "out"), "rb").read().hex())


main()
