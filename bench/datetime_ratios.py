#!/usr/bin/env python3
"""Ratios of bench_datetime on a busy machine: runs the benchmark ROUNDS times
(three interleaved repetitions each) and prints, per row, the median over the
rounds of ours / the C library's time (below 1: ours is faster).

usage: bench/datetime_ratios.py BENCH_BINARY [ROUNDS]"""
import json
import statistics
import subprocess
import sys

PAIRS = [('BM_date_to_text', 'BM_strftime_date'), ('BM_date_from_text', 'BM_strptime_date'),
         ('BM_dt_format', 'BM_strftime_datetime'),
         ('BM_dt_format_by_pattern', 'BM_strftime_datetime'),
         ('BM_dt_parse', 'BM_strptime_datetime')]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    ratios = {ours: [] for ours, _ in PAIRS}
    for _ in range(rounds):
        out = subprocess.run([sys.argv[1], '--benchmark_repetitions=3', '--benchmark_min_time=0.05',
                              '--benchmark_enable_random_interleaving=true',
                              '--benchmark_format=json'],
                             capture_output=True, text=True, check=True).stdout
        median = {b['run_name']: b['cpu_time'] for b in json.loads(out)['benchmarks']
                  if b.get('aggregate_name') == 'median'}
        for ours, libc in PAIRS:
            ratios[ours].append(median[ours] / median[libc])
    for ours, libc in PAIRS:
        r = ratios[ours]
        print(f'{ours:26s} / {libc:22s} {statistics.median(r):5.2f}  '
              f'(rounds {min(r):.2f}..{max(r):.2f})')


if __name__ == '__main__':
    main()
