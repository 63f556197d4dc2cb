#!/usr/bin/env python3
"""Reads a document file (messages, forms, form documents, chats) on its own, from the stored
format's byte tables, and prints it as one "key=value" line per field, for tests to compare with
what the store wrote.

usage: document_reader.py FILE

The header (668 bytes) and the records are little-endian and packed; the Form part is a run of
big-endian field records. The parts follow the header in their fixed order, each sized by a
count or a byte size of the header; the file must hold exactly the parts the header describes.
A file that breaks the format prints one line "error: <what>" and exits with status 1.

Lines (numbers decimal, byte blocks in lower-case hexadecimal, texts in double quotes):
  header.<field>=...          the document header
  from.<field>, second.<field> the two classic name records of the header (with from.extension)
  part.<name>.offset / .size   where each part sits in the file
  to[i].<field>, cc[i], fwd[i], bcc[i]
                               the name records: name, clientID, volume, dirID, flags, and
                               for 122-byte records the extension
  body=...                     the Body part
  form.count=N, form[i].field / .index / .type / .data
  attachment[i].<field>        every field of the 474-byte attachment records: type, created,
                               modified, itemFlags, iconID, size, name, link.volume / .dirID /
                               .name, clientLength, serverLength, flags, fork (the high byte of
                               the flags), fileType, creator (four characters), displayName
                               (soft field 8010, empty when absent)
  history.count=N, history.appended=M
                               the history records the header counts, and the whole records
                               appended after the parts that it does not count yet
  history[i].action / .bcc / .clientKind / .time / .user / .clientID
"""

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from container_reader import FormatError, form_records, pstring, quoted, record_lines, run_reader  # noqa: E402

HEADER_SIZE = 668
CLASSIC_NAME = 58
FULL_NAME = 122
EXT_NAME = 228
ATTACHMENT = 474
HISTORY = 74

HEADER = [
    ("refCount", 0, "<h"), ("formatStamp", 2, "<f"), ("subject", 126, ("p", 82)),
    ("uid", 210, "<I"), ("toCount", 214, "<H"), ("ccCount", 216, "<H"), ("bccCount", 218, "<H"),
    ("bodySize", 220, "<I"), ("attachCount", 224, "<H"), ("historyCount", 226, "<H"),
    ("formID", 228, "<H"), ("formSize", 230, "<I"), ("window", 234, "<hhhh"),
    ("viewWord", 242, "<H"), ("siteID", 244, "<I"), ("originUID", 248, "<I"),
    ("originSiteID", 252, "<I"), ("attachFilesSize", 256, "<h"), ("extNameCount", 258, "<H"),
    ("styleSize", 260, "<H"), ("docFlags", 262, "<H"), ("fwdCount", 264, "<H"),
    ("clientDocAttachments", 266, "<H"), ("thSize", 268, "<I"), ("charset", 272, "<H"),
    ("isdSize", 306, "<I"), ("formsFlags", 310, "<H"), ("pendingIcon", 312, "<H"),
    ("docEdSize", 314, "<I"), ("editorAttachments", 318, "<H"), ("nameRecordSize", 320, "<h"),
    ("chatFlags", 392, "<H"),
]

# The parts in file order: (name, count or size field, record size; None: the field counts
# bytes; "name": the name record size).
PARTS = [
    ("to", "toCount", "name"), ("cc", "ccCount", "name"), ("fwd", "fwdCount", "name"),
    ("bcc", "bccCount", "name"), ("x", "extNameCount", EXT_NAME), ("style", "styleSize", None),
    ("doced", "docEdSize", None), ("body", "bodySize", None), ("att", "attachCount", ATTACHMENT),
    ("form", "formSize", None), ("th", "thSize", None), ("isd", "isdSize", None),
    ("his", "historyCount", HISTORY),
]


def value(data, offset, shape):
    if isinstance(shape, tuple):
        return quoted(pstring(data[offset : offset + shape[1]]))
    values = struct.unpack_from(shape, data, offset)
    if shape == "<f":
        return "%.3f" % values[0]
    return ",".join(str(v) for v in values)


def name_lines(lines, prefix, record):
    """A name record: display name (length byte and at most 39), client ID, home volume and
    folder, name flags, and the extension of a full record."""
    if record[0] > 39:
        raise FormatError("%s: display name of %d characters" % (prefix, record[0]))
    lines.append("%s.name=%s" % (prefix, quoted(pstring(record[0:40]))))
    client_id, volume, dir_id, flags = struct.unpack_from("<IhiH", record, 40)
    lines.append("%s.clientID=%d" % (prefix, client_id))
    lines.append("%s.volume=%d" % (prefix, volume))
    lines.append("%s.dirID=%d" % (prefix, dir_id))
    lines.append("%s.flags=%d" % (prefix, flags))
    if len(record) == FULL_NAME:
        lines.append("%s.extension=%s" % (prefix, record[CLASSIC_NAME:].hex()))


def read(data):
    if len(data) < HEADER_SIZE:
        raise FormatError("file of %d bytes is shorter than the header" % len(data))
    lines = []
    h = {}
    for name, offset, shape in HEADER:
        text = value(data, offset, shape)
        h[name] = text
        lines.append("header.%s=%s" % (name, text))
    name_size = int(h["nameRecordSize"])
    if name_size < 0 or name_size > FULL_NAME:
        raise FormatError("name record size %d" % name_size)
    if name_size == 0:
        name_size = CLASSIC_NAME
    name_lines(lines, "from", data[10:68])
    lines.append("from.extension=%s" % data[322:386].hex())
    name_lines(lines, "second", data[68:126])
    pos = HEADER_SIZE
    parts = {}
    for name, field, record in PARTS:
        count = int(h[field])
        size = count * (name_size if record == "name" else (record or 1))
        if pos + size > len(data):
            raise FormatError("part %s (%d bytes at %d) passes the end of the file (%d)"
                              % (name, size, pos, len(data)))
        parts[name] = (pos, size)
        lines.append("part.%s.offset=%d" % (name, pos))
        lines.append("part.%s.size=%d" % (name, size))
        pos += size
    # History records appended to the file while the document was not in memory follow the
    # parts uncounted; anything else after the parts is damage.
    surplus = len(data) - pos
    if surplus % HISTORY != 0:
        raise FormatError("%d bytes after the last part" % surplus)
    appended = surplus // HISTORY
    for name in ("to", "cc", "fwd", "bcc"):
        start, size = parts[name]
        for i in range(size // name_size):
            name_lines(lines, "%s[%d]" % (name, i), data[start + i * name_size : start + (i + 1) * name_size])
    start, size = parts["body"]
    lines.append("body=%s" % quoted(data[start : start + size].decode("latin-1")))
    start, size = parts["form"]
    record_lines(lines, "form", form_records(data[start : start + size], "form"))
    start, size = parts["att"]
    for i in range(size // ATTACHMENT):
        attachment_lines(lines, "attachment[%d]" % i, data[start + i * ATTACHMENT : start + (i + 1) * ATTACHMENT])
    start, size = parts["his"]
    count = size // HISTORY
    lines.append("history.count=%d" % count)
    lines.append("history.appended=%d" % appended)
    for i in range(count + appended):
        history_lines(lines, "history[%d]" % i, data[start + i * HISTORY : start + (i + 1) * HISTORY])
    return lines


def attachment_lines(lines, prefix, a):
    """An attachment record: the fixed part of an item record, the attachment flags, the file's
    type and creator and the soft data (client part, then server part) from 206."""
    (kind, created, modified) = struct.unpack_from("<HII", a, 0)
    (item_flags, icon, size) = struct.unpack_from("<HhH", a, 14)
    volume, dir_id = struct.unpack_from("<hi", a, 98)
    client, server = struct.unpack_from("<II", a, 168)
    flags, = struct.unpack_from("<H", a, 184)
    if a[24] > 31 or a[104] > 31:
        raise FormatError("%s: a name longer than 31 characters" % prefix)
    if client + server > ATTACHMENT - 206:
        raise FormatError("%s: %d bytes of soft data" % (prefix, client + server))
    if any(a[194:206]):
        raise FormatError("%s: bytes 194-205 are not zero" % prefix)
    for name, v in (("type", kind), ("created", created), ("modified", modified),
                    ("itemFlags", item_flags), ("iconID", icon),
                    ("size", struct.unpack_from("<h", a, 22)[0])):
        lines.append("%s.%s=%d" % (prefix, name, v))
    lines.append("%s.name=%s" % (prefix, quoted(pstring(a[24:56]))))
    lines.append("%s.link.volume=%d" % (prefix, volume))
    lines.append("%s.link.dirID=%d" % (prefix, dir_id))
    lines.append("%s.link.name=%s" % (prefix, quoted(pstring(a[104:136]))))
    lines.append("%s.clientLength=%d" % (prefix, client))
    lines.append("%s.serverLength=%d" % (prefix, server))
    lines.append("%s.flags=%d" % (prefix, flags & 0xFF))
    lines.append("%s.fork=%d" % (prefix, flags >> 8))
    lines.append("%s.fileType=%s" % (prefix, quoted(a[186:190].decode("latin-1"))))
    lines.append("%s.creator=%s" % (prefix, quoted(a[190:194].decode("latin-1"))))
    display = ""
    for field, _index, value_type, value in form_records(a[206 : 206 + client + server], prefix + ".soft"):
        if field == 8010 and value_type == 0 and len(value) >= 1 and value[0] < len(value):
            display = value[1 : 1 + value[0]].decode("latin-1")
    lines.append("%s.displayName=%s" % (prefix, quoted(display)))


def history_lines(lines, prefix, h):
    """A history record: action (bits 0-7), blind copy (bit 8), client kind (bits 9-13), the
    time, the user's name (length byte and at most 23) and client ID, then 40 zero bytes."""
    word, time = struct.unpack_from("<HI", h, 0)
    if h[6] > 23:
        raise FormatError("%s: a user name of %d characters" % (prefix, h[6]))
    if word >> 14 or any(h[34:74]):
        raise FormatError("%s: reserved bits or bytes set" % prefix)
    lines.append("%s.action=%d" % (prefix, word & 0xFF))
    lines.append("%s.bcc=%d" % (prefix, (word >> 8) & 1))
    lines.append("%s.clientKind=%d" % (prefix, (word >> 9) & 0x1F))
    lines.append("%s.time=%d" % (prefix, time))
    lines.append("%s.user=%s" % (prefix, quoted(pstring(h[6:30]))))
    lines.append("%s.clientID=%d" % (prefix, struct.unpack_from("<I", h, 30)[0]))


if __name__ == "__main__":
    sys.exit(run_reader(read, sys.argv))
