#!/usr/bin/env python3
"""Repeating calendar events by dateutil's rrule, as an oracle for the server's own arithmetic.

Each input line: P M kind start until after from to duration count
  P, M      POSIX zone strings: the post office's zone and the event's own zone
  kind      the repeat kind 0-10
  start, until, after, from, to
            1904 seconds, local time of P (until 0: no end)
  duration  real seconds
  count     how many occurrences to list
Each output line: first occurs occStart o1 o2 ...
  first     the first occurrence strictly after `after`, in P (4294967295: none)
  occurs    1 when an occurrence overlaps [from, to), with occStart its start in P (else 0 0)
  o1 ...    the occurrences from the first one after `after`, local time of M
"""
import sys
from datetime import datetime, timedelta

from dateutil import rrule, tz

EPOCH = datetime(1904, 1, 1)
NONE = 0xFFFFFFFF
KINDS = {1: (rrule.DAILY, 1), 2: (rrule.WEEKLY, 1), 3: (rrule.MONTHLY, 1), 4: (rrule.YEARLY, 1),
         5: (rrule.DAILY, 1), 6: (rrule.DAILY, 1), 7: (rrule.WEEKLY, 2), 8: (rrule.MONTHLY, 2),
         9: (rrule.MONTHLY, 3), 10: (rrule.MONTHLY, 1)}


def naive(s):
    return EPOCH + timedelta(seconds=s)


def secs(d):
    return int((d - EPOCH).total_seconds())


def aware(d, zone):
    """A wall-clock time of the zone: a skipped time counts as the hour after, a repeated one as
    standard time."""
    a = d.replace(tzinfo=zone)
    if not tz.datetime_exists(a):
        return tz.resolve_imaginary(a)
    if tz.datetime_ambiguous(a):
        return a.replace(fold=1)
    return a


def convert(d, zone_from, zone_to):
    return aware(d, zone_from).astimezone(zone_to).replace(tzinfo=None)


def days_in_month(year, month):
    nxt = datetime(year + month // 12, month % 12 + 1, 1)
    return (nxt - timedelta(days=1)).day


def series(kind, start, until):
    """Every occurrence (wall clock of the event's zone) up to until (None: no end)."""
    yield start
    if kind not in KINDS:
        return
    freq, interval = KINDS[kind]
    rule = dict(dtstart=start, interval=interval, until=until)
    if kind in (3, 8, 9, 4):
        # The start's day of month, pinned to shorter months.
        rule['bymonthday'] = tuple(range(min(start.day, 28), start.day + 1))
        rule['bysetpos'] = -1
        if kind == 4:
            rule['bymonth'] = start.month
    elif kind == 5:
        rule['byweekday'] = (rrule.MO, rrule.TU, rrule.WE, rrule.TH, rrule.FR)
    elif kind == 6:
        rule['byweekday'] = (rrule.SA, rrule.SU)
    elif kind == 10:
        last = start.day >= days_in_month(start.year, start.month) - 6
        week = -1 if last else (start.day - 1) // 7 + 1
        rule['byweekday'] = rrule.weekday(start.weekday(), week)
    for o in rrule.rrule(freq, **rule):
        if o > start:
            yield o


def main():
    for line in sys.stdin:
        f = line.split()
        if not f:
            continue
        zp, zm = tz.tzstr(f[0]), tz.tzstr(f[1])
        kind, start, until, after, span_from, span_to, duration, count = map(int, f[2:])
        s = convert(naive(start), zp, zm)
        u = None
        if until != 0:
            um = convert(naive(until), zp, zm)
            u = s if um < s else datetime(um.year, um.month, um.day, 23, 59, 59)
        a = convert(naive(after), zp, zm)
        fm, tm = convert(naive(span_from), zp, zm), convert(naive(span_to), zp, zm)
        first, listed, occurs, occ_start = NONE, [], 0, 0
        for o in series(kind, s, u):
            if o.year > 2037:
                break
            if o > a:
                if first == NONE:
                    first = secs(convert(o, zm, zp))
                listed.append(secs(o))
            if not occurs and o < tm and o + timedelta(seconds=duration + 7200) > fm:
                end = aware(o, zm).astimezone(tz.UTC) + timedelta(seconds=duration)
                if fm < end.astimezone(zm).replace(tzinfo=None):
                    occurs, occ_start = 1, secs(convert(o, zm, zp))
            if len(listed) >= count and (occurs or o >= tm):
                break
        print(first, occurs, occ_start, *listed[:count])


if __name__ == '__main__':
    main()
