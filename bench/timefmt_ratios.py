#!/usr/bin/env python3
"""Ratios of bench_timefmt on a busy machine: runs the benchmark ROUNDS times
(three interleaved repetitions each) and prints, per row, the median over the
rounds of ours / glibc's time (below 1: ours is faster).

usage: bench/timefmt_ratios.py BENCH_BINARY [ROUNDS]"""
import json
import statistics
import subprocess
import sys

ROWS = [('BM_qz_mbsftime', 'BM_strftime_l'), ('BM_qz_mbsptime', 'BM_strptime_l')]
FORMATS = 3


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    pairs = [(f'{ours}/{i}', f'{glibc}/{i}') for ours, glibc in ROWS for i in range(FORMATS)]
    ratios = {ours: [] for ours, _ in pairs}
    labels = {}
    for _ in range(rounds):
        out = subprocess.run([sys.argv[1], '--benchmark_repetitions=3', '--benchmark_min_time=0.05',
                              '--benchmark_enable_random_interleaving=true',
                              '--benchmark_format=json'],
                             capture_output=True, text=True, check=True).stdout
        rows = [b for b in json.loads(out)['benchmarks'] if b.get('aggregate_name') == 'median']
        median = {b['run_name']: b['cpu_time'] for b in rows}
        labels.update({b['run_name']: b.get('label', '') for b in rows})
        for ours, glibc in pairs:
            ratios[ours].append(median[ours] / median[glibc])
    for ours, glibc in pairs:
        r = ratios[ours]
        print(f'{ours:18s} / {glibc:17s} {statistics.median(r):5.2f}  '
              f'(rounds {min(r):.2f}..{max(r):.2f})  {labels.get(ours, "")}')


if __name__ == '__main__':
    main()
