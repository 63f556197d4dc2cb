#!/usr/bin/env python3
"""Independent writer and reader of the folder-ID registry's files, for the tests.

Written from the byte tables of the formats, not from the program's code:

MASTER.FID: a 32-byte header, then 256-byte volume records; all integers little-endian.
  header  0 "MHdr" | 4 u32 0 | 8 u16 1 | 10 u16 version | 12 u16 header size 32
          | 14 u16 record size 256 | 16 u16 last volume id | 18..31 zero
  record  0 "MVol" | 4 u16 volume id | 6 u16 drive | 8 u32 reference id | 12 u32 serial
          | 16 u32 flags | 20 label[32] NUL-terminated | 52 mapping[172] NUL-terminated
          | 224..255 zero

Folder file (VOLUME.FID, VOL-xxxx.FID): a 32-byte header, then 64-byte folder records.
  header  0 "VHd2" | 4 u32 0 | 8 u16 header size 32 | 10 u16 record size 64 | 12 u16 volume id
          | 14 u16 flags | 16 u32 reference id | 20 u32 last folder id | 24 u32 0 | 28 u32 count
  older   0 "VHdr" | 4 u32 0 | 10 u16 record size | 12 u16 volume id | 16 u32 reference id
          | 20 u32 last folder id | 24 u16 count
  record  0 "VDir" | 4 u32 folder id | 8 u32 parent id | 12 u32 0 | 16 name[32] NUL-terminated
          | 48 u32 flags (0x01 deleted, 0x20 post office) | 52 u32 0 | 56 8 bytes 0
  A record of 64 zero bytes is a null record.

Usage:
  fidfixture.py write-master PATH LASTVID [VID:DRIVE:REF:SERIAL:FLAGS:LABEL:MAPPING ...]
  fidfixture.py write-volume PATH MAGIC VID FLAGS REF LASTID COUNT [ID:PARENT:FLAGS:NAME | null ...]
  fidfixture.py read-master PATH
  fidfixture.py read-volume PATH
Numbers are hexadecimal. The readers print one line per header and record; a line ends in
" DIRTY" when a byte the format fixes to zero is not zero.
"""
import struct
import sys


def text(field):
    return field.split(b"\0", 1)[0].decode("latin-1")


def padded(value, width):
    raw = value.encode("latin-1")[: width - 1]
    return raw + b"\0" * (width - len(raw))


def write_master(path, last_vid, volumes):
    out = b"MHdr" + struct.pack("<IHHHHH", 0, 1, 1, 32, 256, int(last_vid, 16)) + b"\0" * 14
    assert len(out) == 32
    for entry in volumes:
        vid, drive, ref, serial, flags, label, mapping = entry.split(":", 6)
        rec = b"MVol" + struct.pack("<HHIII", int(vid, 16), int(drive, 16), int(ref, 16),
                                    int(serial, 16), int(flags, 16))
        rec += padded(label, 32) + padded(mapping, 172) + b"\0" * 32
        assert len(rec) == 256
        out += rec
    with open(path, "wb") as f:
        f.write(out)


def write_volume(path, magic, vid, flags, ref, last, count, records):
    if magic == "VHdr":
        out = b"VHdr" + struct.pack("<IHHHHIIH", 0, 0, 64, int(vid, 16), 0, int(ref, 16),
                                    int(last, 16), int(count, 16)) + b"\0" * 6
    else:
        out = b"VHd2" + struct.pack("<IHHHHIIII", 0, 32, 64, int(vid, 16), int(flags, 16),
                                    int(ref, 16), int(last, 16), 0, int(count, 16))
    assert len(out) == 32
    for entry in records:
        if entry == "null":
            out += b"\0" * 64
            continue
        fid, parent, rflags, name = entry.split(":", 3)
        rec = b"VDir" + struct.pack("<III", int(fid, 16), int(parent, 16), 0)
        rec += padded(name, 32) + struct.pack("<II", int(rflags, 16), 0) + b"\0" * 8
        assert len(rec) == 64
        out += rec
    with open(path, "wb") as f:
        f.write(out)


def read_master(path):
    data = open(path, "rb").read()
    head = data[:32]
    magic = head[:4].decode("latin-1")
    zero, one, version, hsize, rsize, last = struct.unpack_from("<IHHHHH", head, 4)
    dirty = zero != 0 or any(head[18:32])
    print("%s one=%d version=%d hsize=%d rsize=%d last=%04X%s"
          % (magic, one, version, hsize, rsize, last, " DIRTY" if dirty else ""))
    at = 32
    while at + 256 <= len(data):
        rec = data[at:at + 256]
        vid, drive, ref, serial, flags = struct.unpack_from("<HHIII", rec, 4)
        dirty = any(rec[224:256])
        print("%s @%d vid=%04X drive=%04X ref=%08X serial=%08X flags=%X label='%s' mapping='%s'%s"
              % (rec[:4].decode("latin-1"), at, vid, drive, ref, serial, flags, text(rec[20:52]),
                 text(rec[52:224]), " DIRTY" if dirty else ""))
        at += 256
    if at != len(data):
        print("tail %d" % (len(data) - at))


def read_volume(path):
    data = open(path, "rb").read()
    head = data[:32]
    magic = head[:4].decode("latin-1")
    zero, hsize, rsize, vid, flags, ref, last, zero2, count = struct.unpack_from("<IHHHHIIII",
                                                                                 head, 4)
    dirty = zero != 0 or zero2 != 0
    print("%s hsize=%d rsize=%d vid=%04X flags=%X ref=%08X last=%08X count=%d%s"
          % (magic, hsize, rsize, vid, flags, ref, last, count, " DIRTY" if dirty else ""))
    at = 32
    while at + 64 <= len(data):
        rec = data[at:at + 64]
        if not any(rec):
            print("null @%d" % at)
        else:
            fid, parent, z1 = struct.unpack_from("<III", rec, 4)
            rflags, z2 = struct.unpack_from("<II", rec, 48)
            dirty = z1 != 0 or z2 != 0 or any(rec[56:64])
            print("%s @%d id=%08X parent=%08X flags=%X name='%s'%s"
                  % (rec[:4].decode("latin-1"), at, fid, parent, rflags, text(rec[16:48]),
                     " DIRTY" if dirty else ""))
        at += 64
    if at != len(data):
        print("tail %d" % (len(data) - at))


def main(argv):
    command = argv[1]
    if command == "write-master":
        write_master(argv[2], argv[3], argv[4:])
    elif command == "write-volume":
        write_volume(argv[2], *argv[3:9], argv[9:])
    elif command == "read-master":
        read_master(argv[2])
    elif command == "read-volume":
        read_volume(argv[2])
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv)
