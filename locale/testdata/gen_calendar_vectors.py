#!/usr/bin/python3
"""Writes calendar_vectors.txt beside this script from python3-convertdate, an
implementation of the calendars independent of ours (Debian package
python3-convertdate; run with the system python3 that has it).

Lines:
  P <length> <month lengths from the first month of the year>
      month lengths of every Hebrew year of that length (the script checks
      that all years of one length share them)
  H <hebrew year> <gregorian year> <month 1..12> <day>  <length>
      1 Tishri of every Hebrew year 3761..14213 and the year's length
  I <islamic year> <gregorian year> <month 1..12> <day>
      1 Muharram of every Islamic year 1..10000, counted from the epoch
      622-07-18 (a Thursday): the oracle counts from the day after, so its
      dates are moved back one day.
"""
import os
import sys

from convertdate import gregorian, hebrew, islamic

HEB_FIRST, HEB_LAST = 3761, 14213
ISL_FIRST, ISL_LAST = 1, 10000


def hebrew_months_in_order(year):
    # The oracle numbers Nisan 1; the year starts with Tishri (7).
    n = hebrew.year_months(year)
    return list(range(7, n + 1)) + list(range(1, 7))


def main():
    out_path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "calendar_vectors.txt")
    patterns = {}
    heb = []
    for year in range(HEB_FIRST, HEB_LAST + 1):
        jd = hebrew.to_jd(year, 7, 1)
        length = int(hebrew.to_jd(year + 1, 7, 1) - jd)
        lengths = [hebrew.month_days(year, m) for m in hebrew_months_in_order(year)]
        assert sum(lengths) == length, year
        if patterns.setdefault(length, lengths) != lengths:
            sys.exit("year %d: month lengths differ from other years of %d days" % (year, length))
        gy, gm, gd = gregorian.from_jd(jd)
        heb.append("H %d %d %d %d %d\n" % (year, gy, gm, gd, length))
    isl = []
    for year in range(ISL_FIRST, ISL_LAST + 1):
        gy, gm, gd = gregorian.from_jd(islamic.to_jd(year, 1, 1) - 1)
        isl.append("I %d %d %d %d\n" % (year, gy, gm, gd))
    with open(out_path, "w") as f:
        f.write("# Written by gen_calendar_vectors.py from python3-convertdate; do not edit.\n")
        for length in sorted(patterns):
            f.write("P %d %s\n" % (length, " ".join(str(x) for x in patterns[length])))
        f.writelines(heb)
        f.writelines(isl)


if __name__ == "__main__":
    main()
