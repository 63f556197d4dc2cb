#!/usr/bin/env python3
"""Reads a container file ("KRInfo") on its own, from the stored format's byte tables, and prints
it as one "key=value" line per field, for tests to compare with what the store wrote.

usage: container_reader.py FILE

Every number of the file is little-endian, records are packed; form-data records inside the
areas and the soft data are big-endian. A file that breaks the format prints one line
"error: <what>" and exits with status 1; nothing is guessed.

Lines (all numbers decimal, byte blocks in lower-case hexadecimal, texts in double quotes):
  header.<field>=...           the container header (966 bytes)
  forms.count=N, forms[i].field / .index / .type / .data
                               the forms data (areas 0 and 1 as one run of field records)
  acl.count=N, acl[i].cid / .rights / .group / .flags
                               the access list (16-byte entries; .group is the group number the
                               flags say where to find, or -1 for a user entry)
  recycle.count=N, recycle[i].volume / .dirID / .name / .raw
                               the recycle list (50-byte entries; the first 40 bytes a link)
  area.<kind>.offset / .size   where areas 0-4 and 99 (the free space) sit, relative to 966
  items.count=N, items.recordSize=N, items.trailing=N
  item[i].<field>=...          every item record, with its soft data as
  item[i].client[j].field / .index / .type / .data, item[i].server[j]...
"""

import os
import struct
import sys

HEADER_SIZE = 966
ITEM_FIXED = 184
MAX_WIDTH = 328
ACL_SIZE = 16
RECYCLE_SIZE = 50


class FormatError(Exception):
    pass


# Container header fields: (name, offset, struct code or byte count for raw blocks).
HEADER = [
    ("state", 0, "<h"), ("itemsStart", 2, "<I"), ("formatStamp", 6, "<f"),
    ("objType", 10, "<H"), ("folderCount", 12, "<H"), ("docCount", 14, "<H"),
    ("removedFolders", 16, "<H"), ("removedDocs", 18, "<H"), ("aclCount", 20, "<H"),
    ("msgBitmap", 22, 512), ("expiryPeriod", 534, "<I"), ("openSetting", 538, "<H"),
    ("subtype", 540, "<H"), ("dirClientID", 542, "<I"), ("msgFlags", 548, "<H"),
    ("windowLeftTop", 550, "<hh"), ("windowRightBottom", 554, "<hh"), ("viewWord", 558, "<H"),
    ("sizeLimit", 560, "<H"), ("optionWord", 562, "<H"), ("setting564", 564, "<H"),
    ("area0Size", 566, "<I"), ("area2Size", 570, "<I"), ("privGroups", 574, 102),
    ("formsFlags", 676, "<H"), ("itemWidth", 678, "<I"), ("hasSchema", 682, "<B"),
    ("area1Size", 684, "<I"), ("recycleCount", 688, "<H"), ("ruleCount", 690, "<H"),
    ("schemaColumns", 694, "<H"),
]

# Item record fields (the fixed 184 bytes).
ITEM = [
    ("type", 0, "<H"), ("created", 2, "<I"), ("modified", 6, "<I"), ("expiry", 10, "<I"),
    ("flags", 14, "<H"), ("iconPos", 16, "<hh"), ("iconID", 20, "<h"), ("size", 22, "<h"),
    ("name", 24, ("p", 32)), ("subject", 56, ("p", 42)), ("link", 98, ("link", 38)),
    ("sequence", 136, "<I"), ("msgNumber", 140, "<H"), ("kindWord", 142, "<I"),
    ("creator", 146, "<I"), ("originSiteID", 150, "<I"), ("flags2", 154, "<H"),
    ("kept156", 156, "<H"), ("docFlags", 158, "<H"), ("siteID", 160, "<I"), ("uid", 164, "<I"),
    ("clientLength", 168, "<I"), ("serverLength", 172, "<I"), ("retention", 176, "<I"),
    ("extFlags", 180, "<H"),
]


def pstring(data):
    """A length byte and its characters; the length may not pass the field."""
    if data[0] > len(data) - 1:
        raise FormatError("text length %d passes its %d-byte field" % (data[0], len(data)))
    return data[1 : 1 + data[0]].decode("latin-1")


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\r", "\\r") + '"'


def disk_link(data):
    volume, dir_id = struct.unpack_from("<hi", data, 0)
    return "%d/%d/%s" % (volume, dir_id, quoted(pstring(data[6:38])))


def field_value(data, offset, shape):
    if isinstance(shape, int):
        return data[offset : offset + shape].hex()
    if isinstance(shape, tuple):
        kind, size = shape
        block = data[offset : offset + size]
        return quoted(pstring(block)) if kind == "p" else disk_link(block)
    values = struct.unpack_from(shape, data, offset)
    if shape == "<f":
        return "%.3f" % values[0]
    return ",".join(str(v) for v in values)


def form_records(run, where):
    """The field records of a run, each (field, index, type, data); the run must end on a record
    boundary."""
    out = []
    pos = 0
    while pos < len(run):
        if len(run) - pos < 4:
            raise FormatError("%s: %d stray bytes at %d" % (where, len(run) - pos, pos))
        first, second = struct.unpack_from(">HH", run, pos)
        if first != 0:
            field, index, length, pos = first, 0, second, pos + 4
        else:
            if len(run) - pos < 12:
                raise FormatError("%s: long header cut at %d" % (where, pos))
            field = second
            index, length = struct.unpack_from(">iI", run, pos + 4)
            pos += 12
        if field == 0:
            raise FormatError("%s: field ID 0 at %d" % (where, pos))
        if length < 2 or length > len(run) - pos:
            raise FormatError("%s: value length %d at %d does not fit" % (where, length, pos))
        (value_type,) = struct.unpack_from(">H", run, pos)
        out.append((field, index, value_type, run[pos + 2 : pos + length]))
        pos += length
    return out


def record_lines(lines, prefix, records):
    lines.append("%s.count=%d" % (prefix, len(records)))
    for i, (field, index, value_type, data) in enumerate(records):
        p = "%s[%d]" % (prefix, i)
        lines.append("%s.field=%d" % (p, field))
        lines.append("%s.index=%d" % (p, index))
        lines.append("%s.type=%d" % (p, value_type))
        lines.append("%s.data=%s" % (p, data.hex()))


def read(data):
    lines = []
    if len(data) < HEADER_SIZE:
        raise FormatError("file of %d bytes is shorter than the header" % len(data))
    h = {}
    for name, offset, shape in HEADER:
        text = field_value(data, offset, shape)
        lines.append("header.%s=%s" % (name, text))
        if isinstance(shape, str) and len(struct.unpack_from(shape, data, offset)) == 1:
            h[name] = struct.unpack_from(shape, data, offset)[0]

    width = h["itemWidth"]
    if width > MAX_WIDTH:
        raise FormatError("item width %d is above %d" % (width, MAX_WIDTH))
    var_size = h["itemsStart"] - HEADER_SIZE
    if var_size < 0:
        raise FormatError("items start %d inside the header" % h["itemsStart"])
    area0, area1, area2 = h["area0Size"], h["area1Size"], h["area2Size"]
    acl_at, acl_size = area2, h["aclCount"] * ACL_SIZE
    recycle_at, recycle_size = acl_at + acl_size, h["recycleCount"] * RECYCLE_SIZE
    free_at = recycle_at + recycle_size
    if area0 + area1 > area2:
        raise FormatError("forms data (%d + %d) passes its room %d" % (area0, area1, area2))
    if free_at > var_size:
        raise FormatError("variable data (%d) passes the items start (%d)" % (free_at, var_size))
    if len(data) < h["itemsStart"]:
        raise FormatError("file ends at %d before the items start" % len(data))
    areas = [(0, 0, area0), (1, area0, area1), (2, 0, area2), (3, acl_at, acl_size),
             (4, recycle_at, recycle_size), (99, free_at, var_size - free_at)]
    for kind, offset, size in areas:
        lines.append("area.%d.offset=%d" % (kind, offset))
        lines.append("area.%d.size=%d" % (kind, size))

    var = data[HEADER_SIZE : h["itemsStart"]]
    record_lines(lines, "forms", form_records(var[0 : area0 + area1], "forms data"))

    lines.append("acl.count=%d" % h["aclCount"])
    for i in range(h["aclCount"]):
        entry = var[acl_at + i * ACL_SIZE : acl_at + (i + 1) * ACL_SIZE]
        cid, rights, _, group16, flags = struct.unpack_from("<iIHhH", entry, 0)
        if flags & 1:
            group = group16 if flags & 4 else flags >> 8
        else:
            group = -1
        p = "acl[%d]" % i
        lines += ["%s.cid=%d" % (p, cid), "%s.rights=%d" % (p, rights),
                  "%s.group=%d" % (p, group), "%s.flags=%d" % (p, flags),
                  "%s.raw=%s" % (p, entry.hex())]

    lines.append("recycle.count=%d" % h["recycleCount"])
    for i in range(h["recycleCount"]):
        entry = var[recycle_at + i * RECYCLE_SIZE : recycle_at + (i + 1) * RECYCLE_SIZE]
        p = "recycle[%d]" % i
        lines.append("%s.link=%s" % (p, disk_link(entry[0:38])))
        lines.append("%s.raw=%s" % (p, entry.hex()))

    record_size = ITEM_FIXED + width
    count = h["folderCount"] + h["docCount"]
    items_end = h["itemsStart"] + count * record_size
    if len(data) < items_end:
        raise FormatError("%d item records of %d bytes need %d bytes, the file has %d"
                          % (count, record_size, items_end, len(data)))
    lines.append("items.count=%d" % count)
    lines.append("items.recordSize=%d" % record_size)
    lines.append("items.trailing=%d" % (len(data) - items_end))
    for i in range(count):
        rec = data[h["itemsStart"] + i * record_size : h["itemsStart"] + (i + 1) * record_size]
        p = "item[%d]" % i
        for name, offset, shape in ITEM:
            lines.append("%s.%s=%s" % (p, name, field_value(rec, offset, shape)))
        client, server = struct.unpack_from("<II", rec, 168)
        if client + server > width:
            raise FormatError("%s: soft data %d + %d passes the width %d"
                              % (p, client, server, width))
        soft = rec[ITEM_FIXED : ITEM_FIXED + client + server]
        record_lines(lines, p + ".client", form_records(soft[:client], p + " client data"))
        record_lines(lines, p + ".server", form_records(soft[client:], p + " server data"))
    return lines


def run_reader(read_file, argv):
    """The command of a reader: reads the file named by argv[1] with read_file and prints its
    lines, or one line "error: <what>" and status 1 when the file breaks the format."""
    if len(argv) != 2:
        print("usage: %s FILE" % os.path.basename(argv[0]), file=sys.stderr)
        return 2
    with open(argv[1], "rb") as f:
        data = f.read()
    try:
        lines = read_file(data)
    except (FormatError, struct.error) as e:
        print("error: %s" % e)
        return 1
    print("\n".join(lines))
    return 0


def main(argv):
    return run_reader(read, argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
