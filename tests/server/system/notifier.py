#!/usr/bin/env python3
"""A new-mail notifier written from the datagram and record layouts, for the UDP run tests.

usage: notifier.py PORT USER PASSWORD SECONDS [COUNT]
       notifier.py --probe PORT USER SECONDS

Asks the server on 127.0.0.1:PORT to be told of USER's mail: a registration (request 56) with no
proof, the challenge (reply 54, word -4, its text at 68), the registration again with the proof
MD5(challenge + MD5(user + PASSWORD upper-cased)), first 12 bytes. Then prints "registered" and one
line per notice ("54 -2 TITLE", "54 -1", "67 -3") until COUNT notices came or SECONDS passed.
Every line is flushed at once: the test reads the output while it runs.

With --probe it only asks, once a second, to be told of USER's mail (a registration without proof)
until the challenge comes (a full table answers nothing), then prints "challenged" and ends.
"""

import hashlib
import socket
import struct
import sys
import time

HEADER = 7


def checksum(data):
    return sum(data) & 0xFFFF


def datagram(code, record):
    packet = bytearray([0, 0, 0, code, 0, 0, len(record)]) + record
    total = checksum(packet)
    packet[4] = total >> 8
    packet[5] = total & 0xFF
    return bytes(packet)


def registration(user, proof, charset=10000):
    record = bytearray(38)
    name = user.encode("ascii")[:15]
    record[0] = len(name)
    record[1:1 + len(name)] = name
    record[16] = len(proof)
    record[17:17 + len(proof)] = proof
    struct.pack_into(">H", record, 34, charset)
    return datagram(56, bytes(record))


def read_notice(sock):
    packet = sock.recv(512)
    if len(packet) < HEADER:
        return None
    code = packet[3]
    length = packet[6]
    record = packet[HEADER:HEADER + length]
    if checksum(packet[:4] + b"\0\0" + packet[6:HEADER + length]) != (packet[4] << 8 | packet[5]):
        return None
    return code, record


def challenge_of(notice):
    """The challenge text of a notice, None when it is another."""
    if notice is None:
        return None
    code, record = notice
    if code == 54 and struct.unpack_from(">h", record, 0)[0] == -4:
        return record[69:69 + record[68]]
    return None


def ask_for_challenge(sock, server, user, deadline, pause):
    """Registrations without proof every pause seconds until the challenge comes (None at the
    deadline)."""
    while time.monotonic() < deadline:
        sock.sendto(registration(user, b""), server)
        sock.settimeout(pause)
        try:
            challenge = challenge_of(read_notice(sock))
        except socket.timeout:
            continue
        if challenge is not None:
            return challenge
    return None


def probe(port, user, seconds):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    challenge = ask_for_challenge(sock, ("127.0.0.1", port), user, time.monotonic() + seconds, 1.0)
    print("challenged" if challenge is not None else "no challenge", flush=True)
    return 0 if challenge is not None else 1


def main():
    if sys.argv[1] == "--probe":
        return probe(int(sys.argv[2]), sys.argv[3], float(sys.argv[4]))
    port, user, password, seconds = int(sys.argv[1]), sys.argv[2], sys.argv[3], float(sys.argv[4])
    count = int(sys.argv[5]) if len(sys.argv) > 5 else 2
    deadline = time.monotonic() + seconds
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    server = ("127.0.0.1", port)
    challenge = ask_for_challenge(sock, server, user, deadline, 2.0)
    if challenge is None:
        print("no challenge", flush=True)
        return 1
    inner = hashlib.md5(user.encode("ascii") + password.upper().encode("ascii")).digest()
    proof = hashlib.md5(challenge + inner).digest()[:12]
    sock.sendto(registration(user, proof), server)
    print("registered", flush=True)
    heard = 0
    while heard < count and time.monotonic() < deadline:
        sock.settimeout(max(0.1, deadline - time.monotonic()))
        try:
            notice = read_notice(sock)
        except socket.timeout:
            break
        if notice is None:
            continue
        code, record = notice
        word = struct.unpack_from(">h", record, 0)[0]
        if code == 54 and word == -2:
            title = record[5:5 + record[4]].decode("latin-1")
            print("54 -2 %s" % title, flush=True)
        else:
            print("%d %d" % (code, word), flush=True)
        heard += 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
