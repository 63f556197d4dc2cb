#!/usr/bin/env python3
"""Writes the golden store files with Python's struct module, from the stored formats' tables,
and the field-by-field text each decodes to.

usage: make_golden.py OUTDIR    (writes krinfo.bin, document.bin, fileobject.bin, formdata.bin
and a .txt beside each). The test compares its output with the committed files, then decodes the
committed files with the store's own readers and rebuilds them with its writers.
"""

import os
import struct
import sys

STAMP = struct.unpack("<f", struct.pack("<f", 10.231))[0]


def pstring(text, size):
    data = text.encode("latin-1")[: size - 1]
    return bytes([len(data)]) + data + bytes(size - 1 - len(data))


def link(volume, dir_id, name):
    return struct.pack("<hi", volume, dir_id) + pstring(name, 32)


def record(field_id, value_type, data, index=0):
    value = struct.pack(">H", value_type) + data
    if index != 0 or len(value) > 0xFFFF:
        return struct.pack(">HHiI", 0, field_id, index, len(value)) + value
    return struct.pack(">HH", field_id, len(value)) + value


def put(buf, offset, fmt, *values):
    struct.pack_into(fmt, buf, offset, *values)


# --- field tables: (name, offset, size, shape) ---------------------------------------------
DIR_HEADER = [
    ("state", 0, 2, "h"), ("itemsStart", 2, 4, "I"), ("formatStamp", 6, 4, "f"),
    ("objType", 10, 2, "H"), ("folderCount", 12, 2, "H"), ("docCount", 14, 2, "H"),
    ("removedFolders", 16, 2, "H"), ("removedDocs", 18, 2, "H"), ("aclCount", 20, 2, "H"),
    ("msgBitmap", 22, 512, "b"), ("expiryPeriod", 534, 4, "I"), ("openSetting", 538, 2, "H"),
    ("subtype", 540, 2, "H"), ("dirClientID", 542, 4, "I"), ("msgFlags", 548, 2, "H"),
    ("windowRect", 550, 8, "b"), ("viewWord", 558, 2, "H"), ("sizeLimit", 560, 2, "H"),
    ("optionWord", 562, 2, "H"), ("setting564", 564, 2, "H"), ("area0Size", 566, 4, "I"),
    ("area2Size", 570, 4, "I"), ("privGroups", 574, 102, "b"), ("formsFlags", 676, 2, "H"),
    ("itemWidth", 678, 4, "I"), ("hasSchema", 682, 1, "b"), ("area1Size", 684, 4, "I"),
    ("recycleCount", 688, 2, "H"), ("ruleCount", 690, 2, "H"), ("schemaColumns", 694, 2, "H"),
]
ITEM = [
    ("type", 0, 2, "H"), ("created", 2, 4, "I"), ("modified", 6, 4, "I"), ("expiry", 10, 4, "I"),
    ("flags", 14, 2, "H"), ("iconV", 16, 2, "h"), ("iconH", 18, 2, "h"), ("iconID", 20, 2, "h"),
    ("size", 22, 2, "h"), ("name", 24, 32, "p"), ("subject", 56, 42, "p"), ("link", 98, 38, "l"),
    ("sequence", 136, 4, "I"), ("msgNumber", 140, 2, "H"), ("kindWord", 142, 4, "I"),
    ("creator", 146, 4, "I"), ("originSiteID", 150, 4, "I"), ("flags2", 154, 2, "H"),
    ("kept156", 156, 2, "H"), ("docFlags", 158, 2, "H"), ("siteID", 160, 4, "I"),
    ("uid", 164, 4, "I"), ("clientLength", 168, 4, "I"), ("serverLength", 172, 4, "I"),
    ("retention", 176, 4, "I"), ("extFlags", 180, 2, "H"),
]
DOC_HEADER = [
    ("refCount", 0, 2, "h"), ("formatStamp", 2, 4, "f"), ("from", 10, 58, "b"),
    ("secondName", 68, 58, "b"), ("subject", 126, 82, "p"), ("uid", 210, 4, "I"),
    ("toCount", 214, 2, "H"), ("ccCount", 216, 2, "H"), ("bccCount", 218, 2, "H"),
    ("bodySize", 220, 4, "I"), ("attachCount", 224, 2, "H"), ("histCount", 226, 2, "H"),
    ("formID", 228, 2, "H"), ("formSize", 230, 4, "I"), ("windowRect", 234, 8, "b"),
    ("viewWord", 242, 2, "H"), ("siteID", 244, 4, "I"), ("originUID", 248, 4, "I"),
    ("originSiteID", 252, 4, "I"), ("attachFilesSize", 256, 2, "h"), ("extNameCount", 258, 2, "H"),
    ("styleSize", 260, 2, "H"), ("docFlags", 262, 2, "H"), ("fwdCount", 264, 2, "H"),
    ("clientDocAttach", 266, 2, "H"), ("thSize", 268, 4, "I"), ("charset", 272, 2, "H"),
    ("isdSize", 306, 4, "I"), ("formsFlags", 310, 2, "H"), ("pendingIcon", 312, 2, "H"),
    ("docEdSize", 314, 4, "I"), ("editorAttach", 318, 2, "H"), ("nameRecSize", 320, 2, "h"),
    ("fromExtension", 322, 64, "b"), ("word386", 386, 2, "H"), ("chatFlags", 392, 2, "H"),
]
ATTACHMENT = [
    ("type", 0, 2, "H"), ("created", 2, 4, "I"), ("modified", 6, 4, "I"), ("flags", 14, 2, "H"),
    ("icon", 20, 2, "h"), ("size", 22, 2, "h"), ("name", 24, 32, "p"), ("subject", 56, 42, "p"),
    ("link", 98, 38, "l"), ("clientLength", 168, 4, "I"), ("serverLength", 172, 4, "I"),
    ("attachFlags", 184, 2, "H"), ("fileType", 186, 4, "b"), ("fileCreator", 190, 4, "b"),
    ("softData", 206, 268, "b"),
]
HISTORY = [("action", 0, 2, "H"), ("time", 2, 4, "I"), ("user", 6, 24, "p"), ("clientID", 30, 4, "I")]
FILE_OBJECT = [
    ("one", 0, 2, "H"), ("magic", 2, 4, "I"), ("currentFork", 6, 2, "H"),
    ("description", 8, 82, "p"), ("macType", 90, 4, "b"), ("macCreator", 94, 4, "b"),
    ("finderFlags", 98, 2, "H"), ("fileName", 100, 32, "p"), ("dataSize", 132, 4, "I"),
    ("rezSize", 136, 4, "I"), ("created", 140, 4, "I"), ("modified", 144, 4, "I"),
    ("forkOrder", 148, 2, "H"),
]


# --- the text each file decodes to ---------------------------------------------------------
def hexs(data):
    return "zeros(%d)" % len(data) if not any(data) else data.hex()


def quoted(data):
    out = '"'
    for c in data:
        out += chr(c) if 0x20 <= c < 0x7F and c not in (0x22, 0x5C) else "\\x%02x" % c
    return out + '"'


def ptext(field):
    n = min(field[0], len(field) - 1)
    return quoted(field[1 : 1 + n])


def value(data, offset, size, shape):
    field = data[offset : offset + size]
    if shape in "hHiI":
        return str(struct.unpack("<" + shape, field)[0])
    if shape == "f":
        return "%.3f" % struct.unpack("<f", field)[0]
    if shape == "p":
        return ptext(field)
    if shape == "l":
        volume, dir_id = struct.unpack("<hi", field[:6])
        return "%d/%d/%s" % (volume, dir_id, ptext(field[6:38]))
    return hexs(field)


def fields(lines, prefix, data, table):
    for name, offset, size, shape in table:
        lines.append("%s.%s = %s" % (prefix, name, value(data, offset, size, shape)))


def form_lines(lines, prefix, run):
    at, i = 0, 0
    while at < len(run):
        (first,) = struct.unpack_from(">H", run, at)
        if first == 0:
            _, field_id, index, length = struct.unpack_from(">HHiI", run, at)
            at += 12
        else:
            field_id, length = struct.unpack_from(">HH", run, at)
            index = 0
            at += 4
        val = run[at : at + length]
        (vtype,) = struct.unpack(">H", val[:2])
        lines.append("%s[%d] id=%d index=%d type=%d data=%s" % (prefix, i, field_id, index, vtype, hexs(val[2:])))
        at += length
        i += 1


# --- the files -----------------------------------------------------------------------------
FORMS = (record(8010, 0, pstring("Hello", 6)) + record(8057, 6, struct.pack(">H", 1))
         + record(9, 14, struct.pack(">i", -7), index=3) + record(8022, 80, b"plain text"))
WIDTH = 24
ITEM_SIZE = 184 + WIDTH
VAR_SIZE = 4096
AREA2 = 1024


def item(values):
    buf = bytearray(ITEM_SIZE)
    put(buf, 0, "<HIIIHhhhh", values["type"], values["created"], values["modified"],
        values["expiry"], values["flags"], values["iconV"], values["iconH"], values["iconID"],
        values["size"])
    buf[24:56] = pstring(values["name"], 32)
    buf[56:98] = pstring(values["subject"], 42)
    buf[98:136] = link(*values["link"])
    put(buf, 136, "<IHIIIHHHIIII", values["sequence"], values["msgNumber"], values["kind"],
        values["creator"], values["originSite"], values["flags2"], 0, values["docFlags"],
        values["site"], values["uid"], len(values["client"]), len(values["server"]))
    soft = values["client"] + values["server"]
    buf[184 : 184 + len(soft)] = soft
    return bytes(buf)


ITEMS = [
    dict(type=2, created=3000000000, modified=3000000100, expiry=0, flags=0, iconH=16, iconV=32,
         iconID=26093, size=1, name="Sub", subject="", link=(3, 0x1234, "KRInfo"), sequence=0,
         msgNumber=0, kind=7, creator=17, originSite=0, flags2=0x20, docFlags=0, site=0, uid=0,
         client=b"", server=b""),
    dict(type=4, created=3000000200, modified=3000000300, expiry=1, flags=0x0088, iconH=80,
         iconV=32, iconID=23032, size=-2, name="Hello", subject="Greetings",
         link=(3, 0x5678, "M0001"), sequence=99, msgNumber=37, kind=555, creator=17,
         originSite=1, flags2=0x20, docFlags=0x20, site=1, uid=555,
         client=record(8057, 6, struct.pack(">H", 1)), server=record(8021, 0, pstring("ab", 3))),
]


def krinfo():
    header = bytearray(966)
    put(header, 0, "<hIfHHHHHH", 1, 966 + VAR_SIZE, STAMP, 2, 1, 1, 0, 0, 1)
    bitmap = [0] * 128
    for n in (0, 37):
        bitmap[n // 32] |= 1 << (n % 32)
    put(header, 22, "<128I", *bitmap)
    put(header, 534, "<IHHI", 86400, 3, 7, 4242)
    put(header, 548, "<Hhhhh", 0x82, 10, 20, 300, 400)
    put(header, 558, "<HHHHII", 0x0A00, 500, 0x30, 0, len(FORMS), AREA2)
    put(header, 574, "<hh", 3, -1)
    put(header, 676, "<HI", 0, WIDTH)
    put(header, 684, "<IHHH", 0, 1, 0, 0)
    var = bytearray(VAR_SIZE)
    var[0 : len(FORMS)] = FORMS
    acl = struct.pack("<iI", 42, 0x000F) + bytes(8)
    var[AREA2 : AREA2 + 16] = acl
    recycle = link(3, 0x5678, "M0000") + struct.pack("<H", 4) + bytes(10)
    var[AREA2 + 16 : AREA2 + 66] = recycle
    data = bytes(header) + bytes(var) + b"".join(item(v) for v in ITEMS)
    lines = []
    fields(lines, "header", data, DIR_HEADER)
    form_lines(lines, "forms", FORMS)
    lines.append("acl[0] = " + hexs(acl))
    lines.append("recycle[0] = " + hexs(recycle))
    for i, v in enumerate(ITEMS):
        start = 966 + VAR_SIZE + i * ITEM_SIZE
        fields(lines, "item[%d]" % i, data[start : start + ITEM_SIZE], ITEM)
        form_lines(lines, "item[%d].client" % i, v["client"])
        form_lines(lines, "item[%d].server" % i, v["server"])
    return data, lines


def name_record(name, client_id):
    return pstring(name, 32) + struct.pack("<I", client_id) + bytes(122 - 36)


def document():
    header = bytearray(668)
    from_name = pstring("Ada", 32) + struct.pack("<I", 17) + bytes(22)
    put(header, 0, "<hf", 1, STAMP)
    header[10:68] = from_name
    header[68:126] = from_name
    header[126:208] = pstring("Re: test", 82)
    to = [name_record("Bea", 18), name_record("Cy", 19)]
    cc = [name_record("Dee", 20)]
    style = bytes(range(1, 11))
    doced = b"EDIT!"
    body = b"Hello world!"
    att = bytearray(474)
    put(att, 0, "<HIIIHhhhh", 35, 3000000400, 3000000500, 0, 0x0100, 0, 0, 17044, 3)
    att[24:56] = pstring("notes.txt", 32)
    att[56:98] = pstring("Uploaded File", 42)
    att[98:136] = link(3, 0x5678, "A0001")
    soft = record(8028, 14, struct.pack(">i", 1500))
    put(att, 168, "<II", len(soft), 0)
    put(att, 184, "<H4s4s", 0x0C00, b"TEXT", b"ttxt")
    att[206 : 206 + len(soft)] = soft
    form = record(8012, 0, pstring("Message text", 13)) + record(8012, 7, struct.pack(">h", -3))
    th = b"\x01\x02\x03\x04"
    his = bytearray(74)
    put(his, 0, "<HI", 11 | (3 << 9), 3000000600)
    his[6:30] = pstring("Ada", 24)
    put(his, 30, "<I", 17)
    put(header, 210, "<IHHHIHHHI", 555, 2, 1, 0, len(body), 1, 1, 0, len(form))
    put(header, 234, "<hhhhH", 5, 6, 205, 306, 1)
    put(header, 244, "<IIIhHHHHHI", 1, 555, 1, 3, 0, len(style), 0x20, 0, 0, len(th))
    put(header, 272, "<H", 0)
    put(header, 306, "<IHHIHh", 0, 0, 0, len(doced), 0, 122)
    header[322:386] = bytes(range(64))
    parts = b"".join(to) + b"".join(cc) + style + doced + body + bytes(att) + form + th + bytes(his)
    data = bytes(header) + parts
    lines = []
    fields(lines, "header", data, DOC_HEADER)
    for i, n in enumerate(to):
        lines.append("to[%d] = %s" % (i, hexs(n)))
    for i, n in enumerate(cc):
        lines.append("cc[%d] = %s" % (i, hexs(n)))
    lines.append("style = " + hexs(style))
    lines.append("doced = " + hexs(doced))
    lines.append("body = " + hexs(body))
    fields(lines, "att[0]", bytes(att), ATTACHMENT)
    form_lines(lines, "form", form)
    lines.append("th = " + hexs(th))
    lines.append("isd = zeros(0)")
    fields(lines, "his[0]", bytes(his), HISTORY)
    return data, lines


def fileobject():
    header = bytearray(1024)
    put(header, 0, "<HIH", 1, 0x5E7D3C9A, 0)
    header[8:90] = pstring("Uploaded File", 82)
    put(header, 90, "<4s4sH", b"TEXT", b"ttxt", 0x0100)
    header[100:132] = pstring("notes.txt", 32)
    put(header, 132, "<IIIIH", 1500, 20, 3000000400, 3000000500, 0)
    data_fork = bytes((i * 7) & 0xFF for i in range(1500))
    rez_fork = bytes(range(100, 120))
    data = bytes(header) + data_fork + bytes(2048 - 1500) + rez_fork
    lines = []
    fields(lines, "header", data, FILE_OBJECT)
    lines.append("dataFork = " + hexs(data_fork))
    lines.append("rezFork = " + hexs(rez_fork))
    return data, lines


def main(argv):
    out = argv[1]
    os.makedirs(out, exist_ok=True)
    forms_lines = []
    form_lines(forms_lines, "form", FORMS)
    for name, (data, lines) in {"krinfo": krinfo(), "document": document(),
                                "fileobject": fileobject(), "formdata": (FORMS, forms_lines)}.items():
        with open(os.path.join(out, name + ".bin"), "wb") as f:
            f.write(data)
        with open(os.path.join(out, name + ".txt"), "w") as f:
            f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
