#!/usr/bin/env python3
"""Writes date_vectors.txt: calendar dates with their day numbers and
weekdays from Python's date.toordinal and date.isoweekday.

The runtime's day number is date.toordinal() - 693595 (day 0 is
1899-12-31); its weekday is isoweekday() % 7 (0 Sunday).

Lines: "day Y M D N W". Fixed seed, so the file is reproducible:
    python3 gen_date_vectors.py > date_vectors.txt
"""
import datetime
import random

rng = random.Random(18)
print("# day year month day daynumber weekday (Python date.toordinal)")
days = [datetime.date(1, 1, 1), datetime.date(9999, 12, 31), datetime.date(1899, 12, 31),
        datetime.date(1900, 1, 1), datetime.date(1970, 1, 1), datetime.date(2000, 1, 1),
        datetime.date(2000, 2, 29), datetime.date(1600, 2, 29), datetime.date(1582, 10, 15)]
lo, hi = datetime.date(1, 1, 1).toordinal(), datetime.date(9999, 12, 31).toordinal()
days += [datetime.date.fromordinal(rng.randint(lo, hi)) for _ in range(2000)]
for d in days:
    print("day", d.year, d.month, d.day, d.toordinal() - 693595, d.isoweekday() % 7)
