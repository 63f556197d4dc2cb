#!/usr/bin/env python3
"""ucgen: writes or checks the program's Unicode mapping tables and normalisation maps.

    ucgen.py [--charmaps DIR] [--unicode DIR] -o FILE      writes resources/unicode.res
    ucgen.py [--charmaps DIR] [--unicode DIR] --check FILE exits 1 when FILE differs

Inputs: glibc's charmaps (/usr/share/i18n/charmaps, package locales), ICU's uconv (package
icu-devtools) for the two Macintosh sets glibc lacks (Greek, Turkish), and the Unicode
Character Database (/usr/share/unicode, package unicode-data): UnicodeData.txt and
CompositionExclusions.txt.

Resource type 'CHUC' (format: base/zqunitables.h): a kind word, a character-set id, then the
kind's data, all big-endian.
  - single-byte sets: kind 0 (code points of the bytes 0x80-0xFF) and kind 0x8000 (18-byte
    records from code point 0x80 up);
  - 20002 (JIS X 0208 and JIS X 0212 from EUC-JP): kind 6 with the codes 0x00-0x7F, the
    half-width katakana 0xA1-0xDF, JIS X 0208 row and cell 0x2121-0x7E7E and JIS X 0212 as
    0x10000 + row and cell; kind 0x8006 back;
  - 932 (WINDOWS-31J) and 10001 (SHIFT_JIS): kinds 10 and 0x800A with fallback 20002, holding
    only the single bytes and the codes where the set differs from the JIS route;
  - 20005 (7-bit ASCII): kinds 1 and 0x8001;
  - 936 (GBK), 949 (CP949), 950 (BIG5) and 1361 (JOHAB): kinds 4 and 0x8004; the same for
    the Macintosh Chinese and Korean sets from their standard bases (10002 BIG5, 10003 EUC-KR,
    10025 GB2312), as 10001 is taken as plain Shift-JIS;
  - the canonical decomposition (kind 0xF000) and composition (kind 0xF001) maps.
"""

import argparse
import gzip
import os
import subprocess
import sys

# ---- charmaps ----


def read_charmap(path):
    """Answers [(bytes, [code points], reversible)] in file order (mapping lines only)."""
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt", encoding="latin-1") as f:
        lines = f.read().split("\n")
    esc, comment = "\\", "#"
    out = []
    # A charmap without the "CHARMAP" line has its mappings from the first "<U" line on.
    inside = not any(line.startswith("CHARMAP") for line in lines)
    for line in lines:
        if line.startswith("<escape_char>"):
            esc = line.split()[1]
            continue
        if line.startswith("<comment_char>"):
            comment = line.split()[1]
            continue
        if line.startswith("CHARMAP"):
            inside = True
            continue
        if line.startswith("END CHARMAP"):
            break
        if not inside:
            continue
        reversible = True
        if line.startswith("%IRREVERSIBLE%"):
            reversible = False
            line = line[len("%IRREVERSIBLE%"):]
        if not line.startswith("<U"):
            continue
        parts = line.split()
        if len(parts) < 2 or ".." in parts[0]:
            continue
        cps = [int(u, 16) for u in parts[0].strip("<>").replace("><", " ").replace("U", "").split()]
        byte_text = parts[1]
        if not byte_text.startswith(esc + "x"):
            continue
        seq = bytes(int(b, 16) for b in byte_text.split(esc + "x")[1:])
        out.append((seq, cps, reversible))
    return out


def charmap_path(folder, name):
    for candidate in (os.path.join(folder, name + ".gz"), os.path.join(folder, name)):
        if os.path.exists(candidate):
            return candidate
    raise SystemExit("ucgen: no charmap %s in %s" % (name, folder))


def single_byte_from_charmap(folder, name):
    """The code point of each byte 0x00-0xFF (0 where none)."""
    table = [0] * 256
    for seq, cps, _ in read_charmap(charmap_path(folder, name)):
        if len(seq) == 1 and len(cps) == 1 and table[seq[0]] == 0:
            table[seq[0]] = cps[0]
    return table


def single_byte_from_uconv(name):
    data = b"\n".join(bytes([b]) for b in range(0x80, 0x100))
    res = subprocess.run(["uconv", "-f", name, "-t", "UTF-32BE"], input=data,
                         capture_output=True, check=True)
    units = [int.from_bytes(res.stdout[i:i + 4], "big") for i in range(0, len(res.stdout), 4)]
    table = list(range(0x80)) + [0] * 128
    at = 0
    for b in range(0x80, 0x100):
        cp = units[at]
        at += 1
        if b != 0xFF:
            if units[at] != 0x0A:
                raise SystemExit("ucgen: uconv %s gave more than one character for %02X" % (name, b))
            at += 1
        if cp not in (0x1A, 0xFFFD):
            table[b] = cp
    return table


# ---- Shift-JIS and JIS ----


def sjis_to_jis(code):
    h, t = code >> 8, code & 0xFF
    odd = t < 0x9F
    j1 = 2 * h - (0xE0 if h < 0xA0 else 0x160) - (1 if odd else 0)
    if odd:
        j2 = t - 0x1F if t < 0x80 else t - 0x20
    else:
        j2 = t - 0x7E
    return (j1 << 8) | j2


def jis_to_sjis(code):
    j1, j2 = code >> 8, code & 0xFF
    lead = (j1 + 1) // 2 + (0x70 if j1 < 0x5F else 0xB0)
    if j1 & 1:
        trail = j2 + 0x1F if j2 < 0x60 else j2 + 0x20
    else:
        trail = j2 + 0x7E
    return (lead << 8) | trail


def jis_tables(folder):
    """20002's maps from EUC-JP: code -> code point and code point -> code."""
    fr, to = {}, {}
    entries = read_charmap(charmap_path(folder, "EUC-JP"))
    for seq, cps, reversible in entries:
        if len(cps) != 1:
            continue
        cp = cps[0]
        if len(seq) == 1 and seq[0] < 0x80:
            code = seq[0]
        elif len(seq) == 2 and seq[0] == 0x8E and 0xA1 <= seq[1] <= 0xDF:
            code = seq[1]
        elif len(seq) == 2 and seq[0] >= 0xA1 and seq[1] >= 0xA1:
            code = ((seq[0] - 0x80) << 8) | (seq[1] - 0x80)
        elif len(seq) == 3 and seq[0] == 0x8F and seq[1] >= 0xA1 and seq[2] >= 0xA1:
            code = 0x10000 | ((seq[1] - 0x80) << 8) | (seq[2] - 0x80)
        else:
            continue  # the C1 controls: no character of the ISO-2022 form
        fr.setdefault(code, cp)
        if reversible:
            # Single bytes first, then JIS X 0208, then JIS X 0212.
            rank = (len(seq), code)
            if cp not in to or rank < to[cp][0]:
                to[cp] = (rank, code)
    return fr, {cp: v[1] for cp, v in to.items()}


def double_byte_tables(folder, name):
    """A double-byte set's maps: single bytes, two-byte codes (first byte high), and back."""
    base = [0] * 256
    fr, to = {}, {}
    for seq, cps, reversible in read_charmap(charmap_path(folder, name)):
        if len(cps) != 1 or len(seq) > 2:
            continue
        cp = cps[0]
        code = seq[0] if len(seq) == 1 else (seq[0] << 8) | seq[1]
        if len(seq) == 1:
            if base[code] == 0:
                base[code] = cp
        else:
            fr.setdefault(code, cp)
        if reversible:
            rank = (len(seq), code)
            if cp not in to or rank < to[cp][0]:
                to[cp] = (rank, code)
    return base, fr, {cp: v[1] for cp, v in to.items()}


def shift_jis_tables(folder, name, jis_fr, jis_to):
    """A Shift-JIS set's own maps: only what differs from the JIS route (fallback 20002)."""
    fr, to_all = {}, {}
    base = [0] * 256
    for seq, cps, reversible in read_charmap(charmap_path(folder, name)):
        if len(cps) != 1:
            continue
        cp = cps[0]
        if len(seq) == 1:
            code = seq[0]
            if base[code] == 0:
                base[code] = cp
        elif len(seq) == 2:
            code = (seq[0] << 8) | seq[1]
            if sjis_to_jis(code) not in jis_fr or jis_fr[sjis_to_jis(code)] != cp:
                fr.setdefault(code, cp)
        else:
            continue
        if reversible:
            rank = (len(seq), code)
            if cp not in to_all or rank < to_all[cp][0]:
                to_all[cp] = (rank, code)
    to = {}
    for cp, (_, code) in to_all.items():
        via = jis_to.get(cp)
        if via is None and cp < 0x80:
            via = cp
        if via is not None and 0x2000 <= via <= 0x7FFF:
            via = jis_to_sjis(via)
        if via != code:
            to[cp] = code
    return base, fr, to


# ---- table kinds ----


def be16(v):
    return v.to_bytes(2, "big")


def be32(v):
    return v.to_bytes(4, "big")


def to_records(mapping, width, low=0):
    """Records of 16 outputs for the rows that have a non-zero output at or above low."""
    rows = sorted({cp >> 4 for cp, code in mapping.items() if code and cp >= low})
    out = bytearray()
    for r in rows:
        out += be32(r) if width == 4 else be16(r)
        for cp in range(r * 16, r * 16 + 16):
            v = mapping.get(cp, 0)
            out += v.to_bytes(width, "big")
    return bytes(out)


def from_blocks(mapping, width, low=0):
    """Blocks of 128 code points for the block numbers that have a mapping at or above low (the
    block of low itself, empty, when none has: the kinds need at least one block)."""
    numbers = sorted({code >> 7 for code in mapping if code >= low}) or [low >> 7]
    out = bytearray()
    for n in numbers:
        out += be32(n) if width == 4 else be16(n)
        for code in range(n * 128, n * 128 + 128):
            out += mapping.get(code, 0).to_bytes(width, "big")
    return bytes(out)


# ---- normalisation ----


def read_ucd(folder):
    decomp, ccc = {}, {}
    with open(os.path.join(folder, "UnicodeData.txt"), encoding="utf-8") as f:
        for line in f:
            fields = line.split(";")
            cp = int(fields[0], 16)
            if fields[3] != "0":
                ccc[cp] = int(fields[3])
            d = fields[5]
            if d and not d.startswith("<"):
                decomp[cp] = [int(x, 16) for x in d.split()]
    excluded = set()
    with open(os.path.join(folder, "CompositionExclusions.txt"), encoding="utf-8") as f:
        for line in f:
            line = line.split("#")[0].strip()
            if line:
                excluded.add(int(line, 16))
    return decomp, ccc, excluded


class Normaliser:
    def __init__(self, decomp, ccc, excluded):
        self.decomp, self.ccc = decomp, ccc
        self.compose = {}
        for cp, d in decomp.items():
            # Full composition exclusions: singletons, non-starter decompositions, listed ones.
            if len(d) == 2 and cp not in excluded and ccc.get(cp, 0) == 0 and ccc.get(d[0], 0) == 0:
                self.compose[(d[0], d[1])] = cp

    def full(self, cp):
        if 0xAC00 <= cp <= 0xD7A3:
            s = cp - 0xAC00
            out = [0x1100 + s // 588, 0x1161 + (s % 588) // 28]
            if s % 28:
                out.append(0x11A7 + s % 28)
            return out
        d = self.decomp.get(cp)
        if d is None:
            return [cp]
        out = []
        for c in d:
            out += self.full(c)
        return out

    def nfd(self, seq):
        out = []
        for c in seq:
            out += self.full(c)
        # Canonical ordering: stable sort of each run of non-starters by class.
        i = 0
        while i < len(out):
            if self.ccc.get(out[i], 0) == 0:
                i += 1
                continue
            j = i
            while j < len(out) and self.ccc.get(out[j], 0) != 0:
                j += 1
            out[i:j] = sorted(out[i:j], key=lambda c: self.ccc[c])
            i = j
        return out

    def nfc(self, seq):
        d = self.nfd(seq)
        if not d:
            return d
        out = [d[0]]
        starter = 0 if self.ccc.get(d[0], 0) == 0 else None
        last_class = -1
        for c in d[1:]:
            cc = self.ccc.get(c, 0)
            if starter is not None and (last_class < cc or (last_class == -1 and cc == 0)):
                s = out[starter]
                composed = self.compose.get((s, c))
                if composed is None and 0x1100 <= s <= 0x1112 and 0x1161 <= c <= 0x1175:
                    composed = 0xAC00 + ((s - 0x1100) * 21 + (c - 0x1161)) * 28
                if (composed is None and 0xAC00 <= s <= 0xD7A3 and (s - 0xAC00) % 28 == 0
                        and 0x11A8 <= c <= 0x11C2):
                    composed = s + (c - 0x11A7)
                if composed is not None:
                    out[starter] = composed
                    continue
            if cc == 0:
                starter = len(out)
                last_class = -1
            else:
                last_class = cc
            out.append(c)
        return out


def normalisation_map(n, entries):
    """entries: {source tuple: result list}; sections by source length, ascending."""
    out = bytearray([n])
    for b in range(1, n + 1):
        keys = sorted(k for k in entries if len(k) == b)
        if not keys:
            continue
        body = bytearray()
        for k in keys:
            r = entries[k]
            body.append(len(r))
            for c in k:
                body += be32(c)
            for c in r:
                body += be32(c)
        lo = min(k[0] for k in keys)
        hi = max(k[0] for k in keys)
        out += be32(13 + len(body)) + bytes([b]) + be32(lo) + be32(hi) + body
    return bytes(out)


def decomposition_entries(norm):
    entries = {}
    for cp in norm.decomp:
        entries[(cp,)] = norm.nfd([cp])
    return entries


def composition_entries(norm):
    entries = {}
    # Single characters whose composed form differs (singletons, excluded characters).
    for cp in norm.decomp:
        c = norm.nfc([cp])
        if c != [cp]:
            entries[(cp,)] = c
    # Every canonically equivalent spelling of a composed character: a (partly composed) first
    # character followed by the remaining marks in any order that keeps the text equivalent.
    full_to_char = {}
    for cp in norm.decomp:
        full_to_char.setdefault(tuple(norm.nfd([cp])), cp)
    for p in sorted(norm.decomp):
        if norm.nfc([p]) != [p]:
            continue
        d = norm.nfd([p])
        if len(d) < 2 or len(d) > 8:
            continue
        base, marks = d[0], d[1:]
        for perm in permutations_equivalent(marks, norm.ccc):
            for j in range(0, len(perm) + 1):
                prefix = tuple(norm.nfd([base] + list(perm[:j])))
                first = base if j == 0 else full_to_char.get(prefix)
                if first is None:
                    continue
                key = (first,) + tuple(perm[j:])
                if len(key) >= 2 and norm.nfc(list(key)) == [p]:
                    entries.setdefault(key, [p])
    return entries


def permutations_equivalent(marks, ccc):
    """Orders of the marks that keep the relative order of marks of one class."""
    results = []

    def walk(rest, done):
        if not rest:
            results.append(tuple(done))
            return
        seen_classes = set()
        for i, m in enumerate(rest):
            c = ccc.get(m, 0)
            if c in seen_classes:
                continue
            seen_classes.add(c)
            walk(rest[:i] + rest[i + 1:], done + [m])

    walk(list(marks), [])
    return results


# ---- the resource file ----

SINGLE_BYTE = [
    (132, 1250, "charmap", "CP1250", "Windows Central European"),
    (134, 1251, "charmap", "CP1251", "Windows Cyrillic"),
    (136, 1252, "charmap", "CP1252", "Windows Latin 1"),
    (138, 1253, "charmap", "CP1253", "Windows Greek"),
    (140, 1254, "charmap", "CP1254", "Windows Turkish"),
    (142, 1255, "charmap", "CP1255", "Windows Hebrew"),
    (144, 1256, "charmap", "CP1256", "Windows Arabic"),
    (146, 1257, "charmap", "CP1257", "Windows Baltic"),
    (148, 1258, "charmap", "CP1258", "Windows Vietnamese"),
    (150, 10000, "charmap", "MACINTOSH", "Macintosh Roman"),
    (152, 10006, "uconv", "x-mac-greek", "Macintosh Greek"),
    (154, 10007, "charmap", "CP10007", "Macintosh Cyrillic"),
    (156, 10029, "charmap", "MAC-CENTRALEUROPE", "Macintosh Central European"),
    (158, 10079, "charmap", "MAC-IS", "Macintosh Icelandic"),
    (160, 10081, "uconv", "x-mac-turkish", "Macintosh Turkish"),
]


def resource_lines(rid, kind, charset, data, title):
    head = be16(kind) + be16(charset)
    blob = head + data
    lines = ["", "# %d: %s (%d bytes)." % (rid, title, len(blob))]
    hexes = ["%02X" % b for b in blob]
    first = True
    for i in range(0, len(hexes), 32):
        chunk = " ".join(hexes[i:i + 32])
        if first:
            lines.append("resource 'CHUC' %d hex \"%s\"" % (rid, chunk))
            first = False
        else:
            lines.append("+ hex \"%s\"" % chunk)
    return lines


def generate(charmaps, unicode_dir):
    lines = [
        "# Resource source of the program (format: tools/rescompile/resparse.h).",
        "# Unicode mapping tables and normalisation maps, type 'CHUC' (format: base/zqunitables.h).",
        "# Generated by tools/ucgen from glibc's charmaps, ICU's uconv and the Unicode Character",
        "# Database: regenerate with the ucgen_update target instead of editing.",
    ]
    norm = Normaliser(*read_ucd(unicode_dir))
    # Decomposition and composition maps carry N first, in the place of the set id.
    dec = normalisation_map(8, decomposition_entries(norm))
    com = normalisation_map(8, composition_entries(norm))
    lines += resource_lines(128, 0xF000, (dec[0] << 8) | dec[1], dec[2:],
                            "canonical decompositions")
    lines += resource_lines(129, 0xF001, (com[0] << 8) | com[1], com[2:],
                            "canonical compositions")
    for rid, charset, source, name, title in SINGLE_BYTE:
        table = (single_byte_from_charmap(charmaps, name) if source == "charmap"
                 else single_byte_from_uconv(name))
        for b in range(0x80):
            if table[b] != b and not (b == 0 and table[b] == 0):
                raise SystemExit("ucgen: %s does not map %02X to itself" % (name, b))
        fr = b"".join(be16(table[b]) for b in range(0x80, 0x100))
        back = {}
        for b in range(0x80, 0x100):
            if table[b] and table[b] >= 0x80:
                back.setdefault(table[b], b)
        lines += resource_lines(rid, 0, charset, fr, title + " to Unicode")
        lines += resource_lines(rid + 1, 0x8000, charset, to_records(back, 1, 0x80),
                                "Unicode to " + title)
    # 7-bit ASCII: the lower half of every set, so text in it reaches every other set.
    ascii_fr = b"".join(be16(c) for c in range(0x80))
    lines += resource_lines(168, 1, 20005, ascii_fr, "7-bit ASCII to Unicode")
    lines += resource_lines(169, 0x8001, 20005, to_records({c: c for c in range(0x80)}, 1),
                            "Unicode to 7-bit ASCII")
    jis_fr, jis_to = jis_tables(charmaps)
    lines += resource_lines(162, 6, 20002, from_blocks(jis_fr, 4), "JIS to Unicode")
    lines += resource_lines(163, 0x8006, 20002, to_records(jis_to, 4, 0x80), "Unicode to JIS")
    for rid, charset, name, title in ((164, 932, "WINDOWS-31J", "Windows Shift-JIS"),
                                      (166, 10001, "SHIFT_JIS", "Macintosh Japanese")):
        base, fr, to = shift_jis_tables(charmaps, name, jis_fr, jis_to)
        data = be16(20002) + b"".join(be16(c) for c in base) + from_blocks(fr, 2, 0x8100)
        lines += resource_lines(rid, 10, charset, data, title + " to Unicode, then JIS")
        to_data = be16(20002) + to_records(to, 2)
        lines += resource_lines(rid + 1, 0x800A, charset, to_data,
                                "Unicode to " + title + ", then JIS")
    for rid, charset, name, title in ((170, 936, "GBK", "Simplified Chinese (GBK)"),
                                      (172, 949, "CP949", "Korean (Unified Hangul)"),
                                      (174, 950, "BIG5", "Traditional Chinese (Big5)"),
                                      (176, 1361, "JOHAB", "Korean (Johab)"),
                                      # The Macintosh sets as their standard bases.
                                      (178, 10002, "BIG5", "Macintosh Traditional Chinese"),
                                      (180, 10003, "EUC-KR", "Macintosh Korean"),
                                      (182, 10025, "GB2312", "Macintosh Simplified Chinese")):
        base, fr, to = double_byte_tables(charmaps, name)
        data = b"".join(be16(c) for c in base) + from_blocks(fr, 2, 0x8100)
        lines += resource_lines(rid, 4, charset, data, title + " to Unicode")
        lines += resource_lines(rid + 1, 0x8004, charset, to_records(to, 2),
                                "Unicode to " + title)
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--charmaps", default="/usr/share/i18n/charmaps")
    parser.add_argument("--unicode", default="/usr/share/unicode")
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("-o")
    group.add_argument("--check")
    args = parser.parse_args()
    text = generate(args.charmaps, args.unicode)
    if args.o:
        with open(args.o, "w", encoding="ascii", newline="\n") as f:
            f.write(text)
        return 0
    with open(args.check, encoding="ascii") as f:
        have = f.read()
    if have == text:
        return 0
    for number, (a, b) in enumerate(zip(have.split("\n"), text.split("\n")), 1):
        if a != b:
            sys.stderr.write("%s:%d: differs from the generated tables\n  have: %s\n  want: %s\n"
                             % (args.check, number, a, b))
            break
    else:
        sys.stderr.write("%s: length differs from the generated tables\n" % args.check)
    return 1


if __name__ == "__main__":
    sys.exit(main())
