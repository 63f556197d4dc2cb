#!/usr/bin/env python3
"""An independent reader of the user profile file "KRProf", written from its byte table.

usage: krprof_reader.py FILE [PLAIN ...]

Prints one "name=value" line per field of the profile that the file holds (numbers in decimal,
strings as text, byte runs in hexadecimal), then the unread table: "table.bytes", "table.count",
"table.found" and per record "record[i]=volume,dirID,base,words,first-set-word". Each PLAIN
argument is a text that must not occur anywhere in the file (a password in its plain form):
"plain[i]=absent" or "plain[i]=PRESENT". Exits 1 with "error: ..." on a table that does not parse.
"""

import struct
import sys

# (offset, size, kind, name); kinds: S signed LE, U unsigned LE, P length-prefixed string, B bytes
FIELDS = [
    (4, 2, "S", "mailbox.volume"),
    (6, 4, "S", "mailbox.dirID"),
    (10, 4, "U", "mailbox.sysID"),
    (14, 4, "S", "diskUsedKB"),
    (18, 80, "P", "text1206"),
    (98, 80, "P", "text1207"),
    (178, 2, "U", "word1110"),
    (180, 2, "S", "addressBook.volume"),
    (182, 4, "S", "addressBook.dirID"),
    (186, 2, "S", "calendar.volume"),
    (188, 4, "S", "calendar.dirID"),
    (192, 4, "U", "calendar.sysID"),
    (196, 4, "U", "mailboxQuota"),
    (200, 4, "U", "passwordChanged"),
    (204, 4, "U", "failedWindowStart"),
    (208, 250, "P", "postalAddress"),
    (458, 80, "P", "text1224"),
    (538, 2, "U", "optionBits"),
    (566, 2, "S", "historySlot"),
    (578, 13, "B", "voicePassword"),
    (591, 1, "U", "failedAttempts"),
    (608, 13, "B", "loginPassword"),
    (626, 4, "U", "lastLogin"),
    (630, 4, "U", "totalConnect"),
    (634, 4, "U", "connectToday"),
    (640, 4, "U", "created"),
    (644, 2, "S", "tableFormat"),
    (848, 4, "U", "oldPrivFlags"),
    (852, 4, "U", "privFlags"),
    (856, 2, "S", "clientSetting"),
    (858, 4, "U", "dailyTimeLimit"),
    (862, 4, "U", "diskQuota"),
    (866, 4, "S", "idleTimeout"),
    (870, 4, "U", "privDeny"),
    (874, 4, "U", "dirListLimit"),
    (878, 4, "U", "privFlags2"),
    (882, 4, "U", "privDeny2"),
    (886, 4, "U", "timeZone"),
    (892, 2, "S", "profileFlags"),
    (902, 2, "S", "replyMode"),
    (938, 2, "S", "tableWord"),
]
HEADER = 108
TAG = 0xE56AD39C


def field(data, offset, size, kind):
    raw = data[offset:offset + size]
    if kind == "S":
        return str(int.from_bytes(raw, "little", signed=True))
    if kind == "U":
        return str(int.from_bytes(raw, "little"))
    if kind == "P":
        return raw[1:1 + min(raw[0], size - 1)].decode("latin-1")
    return raw.hex()


def main(argv):
    data = open(argv[1], "rb").read()
    out = [f"size={len(data)}"]
    for offset, size, kind, name in FIELDS:
        if offset + size <= len(data):
            out.append(f"{name}={field(data, offset, size, kind)}")
    for i, plain in enumerate(argv[2:]):
        out.append(f"plain[{i}]={'PRESENT' if plain.encode('latin-1') in data else 'absent'}")
    if len(data) >= 940 + HEADER:
        count_bytes, count, found = struct.unpack_from("<IIi", data, 940)
        out += [f"table.bytes={count_bytes}", f"table.count={count}", f"table.found={found}"]
        if 1048 + count_bytes != len(data):
            print(f"error: the records take {count_bytes} bytes, the file holds {len(data) - 1048}")
            return 1
        at, n = 1048, 0
        while at < len(data):
            if at + 72 > len(data):
                print(f"error: record {n} is cut short")
                return 1
            length, tag, volume, dir_id, base = struct.unpack_from("<IIhiI", data, at)
            words = struct.unpack_from("<I", data, at + 22)[0]
            if tag != TAG or length != 72 + 4 * words or at + length > len(data):
                print(f"error: record {n} is damaged")
                return 1
            bitmap = struct.unpack_from(f"<{words}I", data, at + 72)
            first = next((i for i, w in enumerate(bitmap) if w), -1)
            out.append(f"record[{n}]={volume},{dir_id},{base},{words},{first}")
            at += length
            n += 1
        if n != count:
            print(f"error: the header counts {count} records, the table holds {n}")
            return 1
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
