#!/usr/bin/env python3
"""An independent reader of the protocol's packed request and reply records.

Written from the record tables alone (which fields are 16- and 32-bit big-endian numbers, which
are texts, how long each code and kind packs, and which texts are moved together), with nothing
taken from the C++ packers. It runs the sample generator (its argument), decodes every packed
record it prints, and checks the decoded fields against the host-order (little-endian) record
the generator packed:

  - every number it decodes equals the host record's little-endian value at the same offset;
  - every text equals the text in its slot;
  - every other byte of the wire equals the host record's byte at the same offset;
  - the packed length is the one the tables give for the host record.

Exit status 0 when every record agrees, 1 (with the differences) otherwise.
"""

import struct
import subprocess
import sys

# ---- Layouts: lists of (offset, format) for numbers; ">H" 16-bit, ">I" 32-bit, ">Q" 64-bit.

W, L, Q = ">H", ">I", ">Q"


def words(*offsets):
    return [(o, W) for o in offsets]


def longs(*offsets):
    return [(o, L) for o in offsets]


def mac_file_info(at):
    return [(at, L), (at + 4, L), (at + 8, W)] + [(at + o, L) for o in (42, 46, 50, 54)]


def file_info(at):
    return [(at + 2, L)] + [(at + o, W) for o in (8, 10, 12, 14)] + \
        [(at + o, L) for o in (70, 74, 78, 82)]


CONTAINERS = {0, 1, 2, 10, 19, 24}
DOCUMENTS = {3, 4, 5, 12, 16, 17, 22, 29, 31, 32}


def object_info(base, objtype, acl_word_10):
    if objtype in CONTAINERS:
        return [(base + o, W) for o in (0, 2, 4, 6, 8, 10, 16)]
    if objtype in DOCUMENTS:
        return [(base, W), (base + 2, W), (base + 4, L)] + \
            [(base + o, W) for o in (8, 10, 12, 14, 16)]
    if objtype == 11:
        fields = [(base + 2, W), (base + 4, W), (base + 6, L)]
        if acl_word_10:
            fields.append((base + 10, W))
        return fields
    if objtype == 13:
        return [(base, W)]
    return []


BLOCK_KINDS = {6, 12, 13, 20, 32, 35, 36, 41, 42, 44, 47, 67}


def s16(value):
    return value - 0x10000 if value >= 0x8000 else value


def is_form_field(kind):
    return 1000 <= kind <= 32767


def object_data(rec):
    """(numbers, texts, packed length, compacted start) of object data, from the host record."""
    kind = s16(struct.unpack_from("<H", rec, 2)[0])
    numbers = [(0, W), (2, W), (4, W)]
    texts = []
    compact = None
    if kind in BLOCK_KINDS or is_form_field(kind):
        numbers.append((8, W))
        length = 10 + (struct.unpack_from("<H", rec, 8)[0] & 0x7FFF)
    elif kind == 1:
        numbers += [(10, L)] + words(16, 18, 20, 22)
        texts, compact = [24, 48], 24
        length = 26 + rec[24] + rec[48]
    elif kind == 3:
        numbers += [(8, L), (12, W), (14, W)]
        length = 280
    elif kind in (4, 5, 14, 34) or 55 <= kind <= 66:
        numbers.append((8, W))
        length = 280
    elif kind == 7:
        numbers += [(10, L)] + words(16, 18, 20, 22) + [(64, L), (68, L)]
        texts = [24]
        length = 132
    elif kind in (9, 23):
        texts = [8]
        length = 9 + rec[8]
    elif kind == 10:
        texts = [11]
        length = 21 + rec[11]
    elif kind == 11:
        numbers.append((10, L))
        texts, compact = [14, 43, 64, 86], 14
        length = 18 + rec[14] + rec[43] + rec[64] + rec[86]
    elif kind == 33:
        numbers.append((10, L))
        texts = [14, 43, 64, 86]
        length = 280
    elif kind in (19, 29, 30):
        numbers.append((34, L))
        texts = [10]
        length = 38
    elif kind == 21:
        numbers.append((10, L))
        texts = [14]
        length = 23 + rec[14]
    elif kind == 22:
        op = s16(struct.unpack_from("<H", rec, 8)[0])
        numbers += [(8, W), (10, W)]
        length = 12
        if op in (0, 3, 13):
            texts = [12]
            length += 1 + rec[12]
        elif op in (8, 9):
            numbers.append((12, L))
            length += 4
        elif op == 11:
            numbers.append((12, W))
            length += 2
    elif kind == 24:
        length = 8
    elif kind == 25:
        texts = [8, 32]
        length = 64
    elif kind == 26 and rec[15] == 0:
        numbers.append((10, W))
        texts, compact = [18, 42, 58, 90], 18
        length = 98 + rec[18] + rec[42] + rec[58] + rec[90]
    elif kind == 26:
        numbers += [(10, W)] + [(112 + 8 * i, Q) for i in range(10)]
        texts, compact = [16, 48], 16
        length = 98 + rec[16] + rec[48]
    elif kind == 27:
        numbers += file_info(8)
        length = 94
    elif kind == 43:
        numbers += file_info(8) + mac_file_info(94)
        texts = [216]
        length = 280
    elif kind == 45:
        numbers += [(8, W), (10, L)]
        length = 280
    else:
        length = 280
    return numbers, texts, length, compact


REPLY_SIZES = [0, 0, 0, 0, 110, 14, 2, 36, 280, 6, 6, 6, 4, 8, 6, 6, 6, 6, 2, 235, 2, 10, 194,
               2, 6, 6, 6, 10, 2, 2, 225, 2, 2, 2, 2, 2, 2, 2, 6, 101, 2, 22, 194, 10, 2, 2, 2,
               2, 2, 2, 31, 22, 2, 652, 100, 2, 2, 2, 2, 225, 36, 2, 36, 44, 2, 4, 2, 100, 44]
REQUEST_SIZES = [0, 0, 0, 0, 40, 0, 0, 6, 280, 412, 244, 14, 4, 50, 14, 24, 24, 24, 2, 4, 233,
                 192, 12, 0, 6, 6, 10, 192, 0, 20, 0, 0, 0, 26, 8, 124, 124, 124, 0, 101, 0, 48,
                 132, 132, 0, 0, 0, 0, 0, 0, 225, 20, 56, 650, 0, 6, 38, 6, 236, 0, 0, 36, 0, 0,
                 44, 44, 20, 0, 236]


def reply_layout(code, rec):
    if code == 8:
        return object_data(rec)
    numbers, texts, length, compact = [(0, W)], [], REPLY_SIZES[code], None
    if code == 4:
        numbers = words(0, 2, 4) + longs(6, 10, 14) + words(18, 20, 22, 32) + longs(34, 42)
        texts, length = [46], 47 + rec[46]
    elif code == 5:
        numbers = [(0, W)] + longs(2, 6, 10)
    elif code in (7, 60, 62):
        numbers = words(0, 4, 6) + object_info(8, rec[2], True) + [(30, L), (34, W)]
    elif code in (9, 10, 11, 15, 16, 17, 24, 25, 26):
        numbers = words(0, 2, 4)
    elif code == 12:
        numbers = words(0, 2)
    elif code == 13:
        numbers = words(0, 2, 4, 6)
    elif code == 19:
        numbers = words(0, 2, 4) + longs(6, 10, 14)
        texts, length = [34], 35 + rec[34]
    elif code in (21, 27):
        numbers = words(0, 2, 4) + [(6, L)]
    elif code == 22:
        numbers = words(0, 2) + mac_file_info(8)
        texts = [18, 130]
    elif code in (30, 59):
        numbers = words(0, 2)
        if rec[6] & 0x80:
            numbers += [(16, L), (20, W)]
            texts = [24]
            length = 25 + rec[24] + s16(struct.unpack_from("<H", rec, 20)[0])
        else:
            texts, length = [9], 10 + rec[9]
    elif code == 38:
        numbers = words(0, 4)
    elif code == 39:
        numbers, texts = [], [0]
    elif code == 41:
        numbers = words(0, 2) + longs(6, 10, 14, 18)
    elif code == 51:
        numbers = words(0, 10, 12, 14, 20) + [(16, L)]
    elif code == 53:
        numbers = words(0, 2)
        control = s16(struct.unpack_from("<H", rec, 2)[0])
        if control == 13:
            numbers += [(4, W), (6, L)]
        elif control == 14:
            count = s16(struct.unpack_from("<H", rec, 10)[0])
            numbers.append((10, W))
            for i in range(count):
                numbers += [(12 + 10 * i, W), (14 + 10 * i, Q)]
    elif code == 54:
        numbers = words(0, 2) + [(30, L)] + words(36, 38, 40, 42, 98)
        texts = [4]
    elif code in (63, 68):
        numbers = words(0, 2, 4, 6, 8, 12, 14) + object_info(16, rec[10], False) + \
            [(38, L), (42, W)]
    return numbers, texts, length, compact


def request_layout(code, rec):
    if code == 8:
        return object_data(rec)
    numbers, texts, length, compact = [], [], REQUEST_SIZES[code], None
    if code == 4:
        numbers = words(30, 32, 34, 36, 38)
        texts = [0, 16]
    elif code == 7:
        numbers = words(0, 2, 4)
    elif code == 9:
        kind = s16(struct.unpack_from("<H", rec, 2)[0])
        numbers = words(0, 2, 4)
        if kind in (1, 2):
            numbers += [(8, L)] + words(14, 16, 18, 20)
            texts = [22, 46]
            if kind == 1:
                compact, length = 22, 24 + rec[22] + rec[46]
        elif kind == 3:
            numbers.append((44, W))
            length = 46
        elif kind in (6, 12, 20, 32, 36, 41, 42, 44, 67):
            numbers += [(6, L), (10, W)]
            length = 12 + s16(struct.unpack_from("<H", rec, 10)[0])
        elif kind in (8, 9):
            texts, length = [6], 7 + rec[6]
        elif kind in (15, 16, 48):
            numbers.append((6, W))
            length = 8
        elif kind == 17:
            numbers += words(6, 8, 10, 12)
            length = 16
        elif kind == 18:
            numbers += words(8, 10) + [(12, L)]
        elif kind == 29:
            numbers.append((6, L))
            length = 10
        elif is_form_field(kind):
            numbers += words(6, 8)
            length = 10 + s16(struct.unpack_from("<H", rec, 8)[0])
    elif code == 10:
        kind = s16(struct.unpack_from("<H", rec, 2)[0])
        numbers = words(0, 2, 4)
        if kind in (12, 13):
            numbers.append((6, W))
            length = 8 + (struct.unpack_from("<H", rec, 6)[0] & 0x7FFF)
        elif kind == 21:
            numbers.append((8, L))
        else:
            numbers += [(6, L), (10, W)]
            if kind in (6, 32, 35, 36, 42) or is_form_field(kind):
                length = 12 + s16(struct.unpack_from("<H", rec, 10)[0])
    elif code == 11:
        kind = s16(struct.unpack_from("<H", rec, 2)[0])
        numbers = words(0, 2)
        if kind in (1, 7) or is_form_field(kind):
            numbers.append((4, W))
        elif kind in (6, 12, 36):
            numbers += [(4, L), (8, W), (10, L)]
    elif code in (12, 18):
        numbers = [(0, W)]
    elif code == 13:
        numbers = words(26, 28, 30, 32, 34, 36, 38, 42, 44, 46, 48)
        texts = [2]
    elif code in (15, 16, 17):
        numbers = words(*range(0, 24, 2))
    elif code in (19, 29, 55, 57):
        numbers = words(0, 2)
    elif code == 20:
        numbers = words(0, 2) + longs(4, 8, 12)
        length = 32
    elif code in (21, 27):
        numbers = words(0, 2, 4) + mac_file_info(6)
        texts = [16, 128]
    elif code == 22:
        numbers = words(0, 2, 6) + [(8, L)]
    elif code in (24, 25):
        numbers = words(0, 2, 4)
    elif code == 26:
        numbers = words(0, 2, 4) + [(6, L)]
    elif code in (30, 59):
        numbers = words(0, 2, 4)
        texts, length = [10], 11 + rec[10]
    elif code == 34:
        numbers = words(0, 2, 4, 6)
    elif code == 39:
        texts = [0]
    elif code == 41:
        texts = [6]
    elif code == 50:
        numbers = [(29, W)]
    elif code == 51:
        numbers = words(10, 12, 18) + [(14, L)]
    elif code == 52:
        numbers = words(42, 44, 48, 50) + [(52, L)]
    elif code == 53:
        control = s16(struct.unpack_from("<H", rec, 0)[0])
        numbers = [(0, W)]
        if control == 0:
            numbers.append((2, L))
        elif control == 5:
            numbers += words(2, 4)
        elif control == 10:
            texts = [2]
        elif control == 13:
            numbers += [(2, W), (4, L)]
        elif control == 14:
            numbers += words(2, 4, 6, 8)
            count = s16(struct.unpack_from("<H", rec, 8)[0])
            for i in range(count):
                numbers += [(10 + 10 * i, W), (12 + 10 * i, Q)]
    elif code == 56:
        numbers = [(34, W)]
    elif code == 58:
        op = s16(struct.unpack_from("<H", rec, 2)[0])
        numbers = words(0, 2)
        length = 4
        if op in (0, 3, 13):
            texts, length = [4], 5 + rec[4]
        elif op in (8, 9):
            numbers.append((4, L))
            length = 8
        elif op == 11:
            numbers.append((4, W))
            length = 6
    elif code == 61:
        numbers = [(2, W)]
        texts = [4]
    elif code == 63:
        numbers = words(0, 2, 4)
        texts, length = [14], 15 + rec[14]
    elif code in (64, 65):
        numbers = words(2, 4)
        texts = [12]
    elif code == 66:
        numbers = words(0, 2, 8, 14) + longs(4, 10)
    elif code == 68:
        numbers = words(0, 2)
        length = 4 + s16(struct.unpack_from("<H", rec, 0)[0])
    return numbers, texts, length, compact


def check(code, direction, version, wire, rec):
    """The differences between the decoded wire record and the host record (a list of texts)."""
    errors = []
    if direction == "request":
        numbers, texts, length, compact = request_layout(code, rec)
    else:
        numbers, texts, length, compact = reply_layout(code, rec)
    if len(wire) != length:
        return [f"packed length {len(wire)}, the tables give {length}"]
    covered = set()
    old_block = False
    if code == 8 and direction == "reply" and version < 2400:
        kind = s16(struct.unpack_from("<H", rec, 2)[0])
        old_block = kind in BLOCK_KINDS
    # Texts moved together: read each from the wire in turn, numbers after them follow.
    moved = {}
    if compact is not None:
        at = compact
        for slot in texts:
            size = wire[at] + 1
            if wire[at:at + size] != rec[slot:slot + size]:
                errors.append(f"compacted text for slot {slot} differs")
            at += size
        tail = [(o, f) for (o, f) in numbers if o >= compact]
        if tail:  # the extended session's 80 bytes of numbers, right after the texts
            first = tail[0][0]
            for o, f in tail:
                moved[o] = at + (o - first)
            numbered = set()
            for o, f in tail:
                numbered.update(range(o, o + struct.calcsize(f)))
            for i in range(first, first + 80):
                if i not in numbered and wire[at + i - first] != rec[i]:
                    errors.append(f"moved byte {i} differs")
        # The bytes after the texts (and the moved numbers) mean nothing.
        covered.update(range(compact, len(wire)))
    for offset, fmt in numbers:
        size = struct.calcsize(fmt)
        if offset >= len(wire) and offset not in moved:
            continue
        at = moved.get(offset, offset)
        host_value = struct.unpack_from("<" + fmt[1], rec, offset)[0]
        if old_block and offset == 8:
            count, flag = wire[8], wire[9]
            if count != host_value & 0xFF or flag != (1 if host_value & 0x8000 else 0):
                errors.append(f"old-form block bytes {count},{flag} for {host_value:#x}")
        else:
            wire_value = struct.unpack_from(fmt, wire, at)[0]
            if wire_value != host_value:
                errors.append(f"number at {offset}: wire {wire_value:#x}, host {host_value:#x}")
        covered.update(range(at, at + size))
    if compact is None:
        for slot in texts:
            size = rec[slot] + 1
            if slot + size <= len(wire) and wire[slot:slot + size] != rec[slot:slot + size]:
                errors.append(f"text at {slot} differs")
    for i in range(len(wire)):
        if i not in covered and wire[i] != rec[i]:
            errors.append(f"byte {i}: wire {wire[i]:#04x}, host {rec[i]:#04x}")
    # The packers write protocol version 13 into the login and registration requests.
    if direction == "request" and code in (4, 50):
        at = 30 if code == 4 else 29
        if struct.unpack_from(">H", wire, at)[0] != 13:
            errors.append("protocol version is not 13")
    return errors


def main():
    generator = sys.argv[1]
    failures = 0
    records = 0
    for seed in ("1", "2", "3"):
        output = subprocess.run([generator, seed], check=True, capture_output=True, text=True).stdout
        for line in output.splitlines():
            code, direction, version, wire_hex, host_hex = line.split()
            wire = bytes.fromhex(wire_hex) if wire_hex != "-" else b""
            rec = bytes.fromhex(host_hex)
            errors = check(int(code), direction, int(version), wire, rec)
            records += 1
            if errors:
                failures += 1
                print(f"code {code} {direction} version {version}: " + "; ".join(errors[:6]))
    print(f"{records} records decoded, {failures} differ")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
