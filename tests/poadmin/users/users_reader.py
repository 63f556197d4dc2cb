#!/usr/bin/env python3
"""Independent reader of a user's directory entry and profile, written from their byte layouts.

Directory: OrgDir/UserIdx/PD<j>/<n> page files hold packed client records back to back
(little-endian): total length L (uint16, at most 530, the trailing copy included), a 10-byte key,
the fixed part (flag word, kind word, home volume int16, home folder int32, CID int32, forms-data
length int16, working word), then last name, first name, initials and user ID (a length byte and
the characters each), with flag bit 9 the PG list and the extension area (a length byte and the
bytes each), the forms data, and the copy of L.

Profile "KRProf" (little-endian): 940 bytes; the offsets read are those of the profile's table.

usage: users_reader.py <OrgDir> <user ID> [<KRProf>]
Prints "entry none", or one line
  entry cid=<c> kind=<k> volume=<v> folder=<f> last=<..> first=<..> initials=<..> userid=<..>
        unlisted=<0|1> aliases=<..> forms=<n>
(the user ID matched without regard to case), and with a profile path
  profile size=<bytes> stamp=<float> mailbox=<vol>,<dir> flags=<w> format=<n> created=<t>
          quota=<mailbox quota> address=<..> f1206=<..> daily=<n> diskquota=<n> idle=<n>
          dirlimit=<n> timezone=<n> privflags=<hex> privdeny=<hex> options=<hex>
Exits 1 with "error: ..." on anything inconsistent.
"""
import os
import struct
import sys


def fail(message):
    print("error:", message)
    sys.exit(1)


def pstr(data, at, limit):
    n = data[at]
    if n > limit or at + 1 + n > len(data):
        fail(f"string of {n} characters at {at}")
    return data[at + 1:at + 1 + n].decode("latin-1"), at + 1 + n


def records(path):
    data = open(path, "rb").read()
    at = 0
    while at < len(data):
        if at + 2 > len(data):
            fail(f"{path}: record cut at {at}")
        (length,) = struct.unpack_from("<H", data, at)
        if length < 32 or length > 530 or at + length > len(data):
            fail(f"{path}: record length {length} at {at}")
        rec = data[at:at + length]
        if struct.unpack_from("<H", rec, length - 2)[0] != length:
            fail(f"{path}: trailing length differs at {at}")
        yield rec
        at += length


def decode(rec):
    flags, kind, volume, folder, cid, forms, _work = struct.unpack_from("<HHhiihH", rec, 12)
    at = 30
    last, at = pstr(rec, at, 31)
    first, at = pstr(rec, at, 31)
    initials, at = pstr(rec, at, 3)
    userid, at = pstr(rec, at, 31)
    aliases = ""
    if flags & 0x200:
        n = rec[at]
        at += 1 + n
        n = rec[at]
        ext = rec[at + 1:at + 1 + n]
        at += 1 + n
        prefix = {8: 14, 10: 12}.get(kind & 0xFF, 2)
        if len(ext) > prefix:
            m = ext[prefix]
            aliases = ext[prefix + 1:prefix + 1 + m].decode("latin-1")
    if forms < 0 or forms > 100 or at + forms + 2 != len(rec):
        fail(f"forms data of {forms} bytes do not end the record")
    return (f"entry cid={cid} kind={kind & 0xFF} volume={volume} folder={folder} last={last} "
            f"first={first} initials={initials} userid={userid} "
            f"unlisted={1 if flags & 0x100 else 0} aliases={aliases} forms={forms}"), userid


def find_entry(orgdir, user):
    base = os.path.join(orgdir, "UserIdx")
    found = []
    for folder in sorted(f for f in os.listdir(base) if f.startswith("PD")):
        for name in os.listdir(os.path.join(base, folder)):
            if not name.isdigit():
                continue
            for rec in records(os.path.join(base, folder, name)):
                line, userid = decode(rec)
                if userid.lower() == user.lower():
                    found.append(line)
    if len(found) > 1:
        fail(f"{len(found)} entries of user {user}")
    print(found[0] if found else "entry none")


def profile(path):
    data = open(path, "rb").read()
    if len(data) < 938:
        fail(f"profile of {len(data)} bytes")
    (stamp,) = struct.unpack_from("<f", data, 0)
    mvol, mdir = struct.unpack_from("<hi", data, 4)
    (quota,) = struct.unpack_from("<I", data, 196)
    address, _ = pstr(data, 208, 249)
    f1206, _ = pstr(data, 18, 79)
    (options,) = struct.unpack_from("<H", data, 538)
    (created,) = struct.unpack_from("<I", data, 640)
    (fmt,) = struct.unpack_from("<h", data, 644)
    privflags, _cs, daily, diskquota, idle, privdeny, dirlimit = struct.unpack_from("<IhIIiIi", data, 852)
    (tz,) = struct.unpack_from("<i", data, 886)
    (flags,) = struct.unpack_from("<H", data, 892)
    print(f"profile size={len(data)} stamp={stamp:.3f} mailbox={mvol},{mdir} flags={flags} "
          f"format={fmt} created={created} quota={quota} address={address!r} f1206={f1206!r} "
          f"daily={daily} diskquota={diskquota} idle={idle} dirlimit={dirlimit} timezone={tz} "
          f"privflags={privflags:x} privdeny={privdeny:x} options={options:x}")


def main(argv):
    if len(argv) < 3:
        fail("usage: users_reader.py <OrgDir> <user ID> [<KRProf>]")
    find_entry(argv[1], argv[2])
    if len(argv) > 3:
        profile(argv[3])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
