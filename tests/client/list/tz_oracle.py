#!/usr/bin/env python3
"""Expected times of the list model's zone tests, from the tz database (Python zoneinfo).

Prints the rows of kEndRows and kDayRows in list_zones_test.cpp: times are seconds since
1904-01-01 of local wall-clock time. Run it to check or regenerate the tables.
"""
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

EPOCH = datetime(1904, 1, 1)


def local_seconds(dt):
    return int((dt.replace(tzinfo=None) - EPOCH).total_seconds())


# Meetings: zone, local start, real duration in seconds -> local end.
ENDS = [
    ("America/New_York", datetime(2026, 3, 8, 1, 30), 3600),
    ("America/New_York", datetime(2026, 11, 1, 0, 30), 7200),
    ("America/New_York", datetime(2026, 7, 4, 9, 0), 5400),
    ("Europe/London", datetime(2026, 3, 29, 0, 30), 3600),
    ("Europe/London", datetime(2026, 10, 25, 0, 15), 7200),
    ("Australia/Sydney", datetime(2026, 4, 5, 1, 0), 7200),
    ("Australia/Sydney", datetime(2026, 10, 4, 1, 30), 3600),
]
for name, start, duration in ENDS:
    zone = ZoneInfo(name)
    begin = start.replace(tzinfo=zone, fold=0)
    end = (begin.astimezone(timezone.utc) + timedelta(seconds=duration)).astimezone(zone)
    print(f'{{"{name}", {local_seconds(start)}u, {duration}u, {local_seconds(end)}u}},')

# Dates stored in UTC, compared by day in a view zone: a, b -> sign of the day difference.
DAYS = [
    ("America/New_York", datetime(2026, 7, 1, 3, 0), datetime(2026, 6, 30, 23, 0)),
    ("America/New_York", datetime(2026, 7, 1, 5, 0), datetime(2026, 6, 30, 23, 0)),
    ("Europe/London", datetime(2026, 1, 1, 0, 30), datetime(2025, 12, 31, 23, 30)),
    ("Europe/London", datetime(2026, 6, 30, 23, 30), datetime(2026, 6, 30, 22, 30)),
    ("Australia/Sydney", datetime(2026, 6, 30, 13, 0), datetime(2026, 6, 30, 15, 0)),
]
for name, a, b in DAYS:
    zone = ZoneInfo(name)
    da = a.replace(tzinfo=timezone.utc).astimezone(zone).date()
    db = b.replace(tzinfo=timezone.utc).astimezone(zone).date()
    sign = (da > db) - (da < db)
    print(f'{{"{name}", {local_seconds(a)}u, {local_seconds(b)}u, {sign}}},')
