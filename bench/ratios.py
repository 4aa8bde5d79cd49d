#!/usr/bin/env python3
"""Ratios of a benchmark against the C library on a busy machine: runs the
benchmark ROUNDS times (three interleaved repetitions each) and prints, per
row, the median over the rounds of ours / the C library's time (below 1:
ours is faster). The rows compared are those of the benchmark named by the
binary (bench_datetime, bench_timefmt, bench_collate).

usage: bench/ratios.py BENCH_BINARY [ROUNDS]"""
import json
import os
import statistics
import subprocess
import sys

# Per benchmark: (our row, the C library's row).
PAIRS = {
    'bench_datetime': [('BM_date_to_text', 'BM_strftime_date'), ('BM_date_from_text', 'BM_strptime_date'),
                       ('BM_dt_format', 'BM_strftime_datetime'),
                       ('BM_dt_format_by_pattern', 'BM_strftime_datetime'),
                       ('BM_dt_parse', 'BM_strptime_datetime')],
    # Three formats each: numeric, named, %x %X.
    'bench_timefmt': [(f'{ours}/{i}', f'{libc}/{i}')
                      for ours, libc in [('BM_qz_mbsftime', 'BM_strftime_l'), ('BM_qz_mbsptime', 'BM_strptime_l')]
                      for i in range(3)],
    'bench_collate': [(f'BM_qz_{op}_{loc}', f'BM_glibc_str{op}_{loc}')
                      for loc in ('de_DE_819', 'en_US_utf8') for op in ('coll', 'xfrm')],
}


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    pairs = PAIRS.get(os.path.basename(sys.argv[1]))
    if pairs is None:
        sys.exit(f'no rows known for {sys.argv[1]}; known: {", ".join(PAIRS)}')
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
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
        for ours, libc in pairs:
            ratios[ours].append(median[ours] / median[libc])
    for ours, libc in pairs:
        r = ratios[ours]
        print(f'{ours:26s} / {libc:22s} {statistics.median(r):5.2f}  '
              f'(rounds {min(r):.2f}..{max(r):.2f})  {labels.get(ours, "")}')


if __name__ == '__main__':
    main()
