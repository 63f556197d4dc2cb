#!/usr/bin/env python3
"""Python's unicodedata as the oracle of the normalisation tests.

Prints one line per code point whose NFD differs from itself ("D cp nfd...") and one per code
point whose NFC of its NFD is itself while the NFD is longer ("C cp nfd..."), then for every code
point whose NFC differs from itself ("S cp nfc..."); all numbers hexadecimal.
"""
import sys
import unicodedata

out = []
for cp in range(0x110000):
    if 0xD800 <= cp <= 0xDFFF:
        continue
    c = chr(cp)
    d = unicodedata.normalize("NFD", c)
    if d != c:
        out.append("D %X %s" % (cp, " ".join("%X" % ord(x) for x in d)))
        if len(d) >= 2 and unicodedata.normalize("NFC", d) == c:
            out.append("C %X %s" % (cp, " ".join("%X" % ord(x) for x in d)))
    n = unicodedata.normalize("NFC", c)
    if n != c:
        out.append("S %X %s" % (cp, " ".join("%X" % ord(x) for x in n)))
sys.stdout.write("\n".join(out) + "\n")
