#!/usr/bin/env python3
"""The benchmark's events expanded by dateutil's rrule over 2025: prints the occurrences found
and the seconds the expansion took (the interpreter's start-up not counted)."""
import sys
import time
from datetime import datetime

from dateutil import rrule

FREQ = {1: (rrule.DAILY, 1), 2: (rrule.WEEKLY, 1), 3: (rrule.MONTHLY, 1), 4: (rrule.YEARLY, 1),
        5: (rrule.DAILY, 1), 6: (rrule.DAILY, 1), 7: (rrule.WEEKLY, 2), 8: (rrule.MONTHLY, 2),
        9: (rrule.MONTHLY, 3), 10: (rrule.MONTHLY, 1)}


def rule(kind, start):
    freq, interval = FREQ[kind]
    args = dict(dtstart=start, interval=interval)
    if kind in (3, 4, 8, 9):
        args['bymonthday'] = tuple(range(min(start.day, 28), start.day + 1))
        args['bysetpos'] = -1
        if kind == 4:
            args['bymonth'] = start.month
    elif kind == 5:
        args['byweekday'] = (rrule.MO, rrule.TU, rrule.WE, rrule.TH, rrule.FR)
    elif kind == 6:
        args['byweekday'] = (rrule.SA, rrule.SU)
    elif kind == 10:
        week = (start.day - 1) // 7 + 1
        args['byweekday'] = rrule.weekday(start.weekday(), week)
    return rrule.rrule(freq, **args)


def main():
    n = int(sys.argv[1])
    events = []
    for i in range(n):
        kind = 1 + i % 10
        day = 1 + i % 21 if kind == 10 else 1 + i % 28
        events.append((kind, datetime(2024, 1 + i % 12, day, 7 + i % 12, (i * 15) % 60)))
    begin = time.perf_counter()
    found = 0
    lo, hi = datetime(2025, 1, 1), datetime(2025, 12, 31, 23, 59, 59)
    for kind, start in events:
        found += len(rule(kind, start).between(lo, hi, inc=True))
    print(found, time.perf_counter() - begin)


if __name__ == '__main__':
    main()
