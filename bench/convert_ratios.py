#!/usr/bin/env python3
"""Runs bench_convert once with 8 repetitions, interleaved at random so that
a busy spell of the machine falls on both libraries alike, and prints, for each text, the
ratio of iconv's best time to qz_cv_mconv's (above 1: faster than iconv) and
qz_cv_mconv's best speed.
Run: bench/convert_ratios.py BENCH_BINARY CPU"""
import json,subprocess,sys
out=subprocess.run(["taskset", "-c", sys.argv[2], sys.argv[1], "--benchmark_repetitions=8","--benchmark_enable_random_interleaving=true","--benchmark_format=json","--benchmark_filter=^BM_(qz|iconv)_[a-z0-9_]*$"],capture_output=True,text=True).stdout
d=json.loads(out)
best={}
for b in d["benchmarks"]:
    if b.get("run_type")!="iteration": continue
    n=b["run_name"]; best[n]=min(best.get(n,1e18),b["real_time"])
for pair in ["819_to_utf8","utf8_to_819","eucjp_to_utf8","ascii_to_utf8"]:
    if "BM_qz_"+pair in best and "BM_iconv_"+pair in best:
        q=best["BM_qz_"+pair]; i=best["BM_iconv_"+pair]
        print(pair, "ratio %.2f"%(i/q), "qz %.0f MB/s"%(1048576/q*1e3) )
