#!/usr/bin/env python3
"""Scan speed of the archive checker on a generated archive of at least 1 GiB
read as a tape file from the page cache, in one run beside dd:

  dd bs=60k            the file read in 60 KB blocks, nothing looked at
  vaultscan -P -t      the performance scan: the tape driver alone
  vaultscan -t         the full check run with slot checking at level 3: the
                       page scan, then the control-page, table, free-list,
                       extent and blobspace checks and the reports; it must
                       end with "Archive Validation Passed"
  sha256sum            the file hashed, for a reader that looks at every byte

Goals: -P at least 90% of dd's rate, the check run at least 80% of -P, at
least 50% of dd's rate and at least as fast as sha256sum.
Each is run nine times, in turns, after a warm-up read; the best time counts.

    python3 bench/vaultscan_scan.py [--build build/plain] [--dir DIR] [--mib 1100]

Not run by CI. The archive (about 1.1 GiB) is made in DIR (a temporary folder
by default) and removed afterwards unless --keep is given.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "testing", "archivegen"))
import archivegen  # noqa: E402

BLOCK_KB = 60


def description(mib):
    """Dbspaces of data tables whose pages fill about mib MiB."""
    pages = mib * 256
    spaces = []
    per_chunk = 250000
    n = 0
    while pages > 0:
        size = min(per_chunk, pages + 64)
        used = size - 64
        extents = []
        left = used
        while left > 0:
            extents.append(min(50000, left))
            left -= extents[-1]
        spaces.append({"name": "root" if n == 0 else "data%d" % n, "chunks": [{"size": size}],
                       "tables": [{"database": "bench", "table": "t%d" % n, "extents": extents}]})
        pages -= used
        n += 1
    return {"version": 7, "block_kb": BLOCK_KB, "logs": [{"number": 1, "size": 8}], "dbspaces": spaces}


def best_of(runs, fn):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "plain"))
    ap.add_argument("--dir")
    ap.add_argument("--mib", type=int, default=1100)
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()

    program = os.path.join(args.build, "kqutil", "vaultscan", "vaultscan")
    if not os.access(program, os.X_OK):
        sys.exit("no vaultscan program at %s: build the plain preset first" % program)
    work = args.dir or tempfile.mkdtemp(prefix="vsbench")
    os.makedirs(work, exist_ok=True)
    archive = os.path.join(work, "archive")
    try:
        if not os.path.exists(archive):
            t = time.perf_counter()
            a = archivegen.generate(description(args.mib))
            with open(archive, "wb") as f:
                f.write(a.tapes[0])
            del a
            print("generated %s (%.0f MiB) in %.1f s" % (archive, os.path.getsize(archive) / 2**20,
                                                        time.perf_counter() - t))
        size = os.path.getsize(archive)
        if size < 2**30:
            sys.exit("the archive is smaller than 1 GiB")

        def run_dd():
            subprocess.run(["dd", "if=" + archive, "of=/dev/null", "bs=%dk" % BLOCK_KB], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def vaultscan(options, slotcheck):
            store = os.path.join(work, "w")
            log_path = os.path.join(work, "msg.log")
            cfg = os.path.join(work, "vs_config.std")
            with open(cfg, "w") as f:
                f.write("VS_STORAGE %s\nVS_MSGPATH %s\nVS_TAPEDEV %s\nVS_TAPEBLOCK %d\nVS_SLOTCHECK %d\n"
                        % (store, log_path, archive, BLOCK_KB, slotcheck))
            env = dict(os.environ, VS_CONFIG=cfg, TAVL_W32_ROOT=os.path.join(work, "root"))

            def go():
                # Every run starts from an empty work directory and log.
                shutil.rmtree(store, ignore_errors=True)
                os.mkdir(store, 0o700)
                if os.path.exists(log_path):
                    os.unlink(log_path)
                r = subprocess.run([program] + options, input=b"1\n0\n", env=env, cwd=work,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                log = open(log_path).read()
                if options[0] == "-P":
                    if r.returncode != 0:
                        sys.exit("the performance scan failed:\n" + log[-2000:])
                elif r.returncode != 0 or "Archive Validation Passed" not in log:
                    sys.exit("the check run failed:\n" + log[-2000:])
            return go

        def run_sha():
            subprocess.run(["sha256sum", archive], check=True, stdout=subprocess.DEVNULL)

        run_dd()  # into the page cache
        # The three take turns, so that a busy moment of the machine falls
        # on all of them alike; the best time of each counts.
        runs = [run_dd, vaultscan(["-P", "-t"], 3), vaultscan(["-t"], 3), run_sha]
        times = [[], [], [], []]
        for _ in range(9):
            for k, fn in enumerate(runs):
                times[k].append(best_of(1, fn))
        dd, perf, level3, sha = (min(t) for t in times)
        mb = size / 1e6
        result = {
            "archive_bytes": size,
            "dd_MBps": round(mb / dd), "perf_MBps": round(mb / perf), "level3_MBps": round(mb / level3),
            "sha256_MBps": round(mb / sha),
            "perf_vs_dd": round(dd / perf, 3), "level3_vs_perf": round(perf / level3, 3),
            "check_vs_dd": round(dd / level3, 3), "check_vs_sha256": round(sha / level3, 3),
        }
        print("dd bs=%dk        %6.3f s  %6.0f MB/s" % (BLOCK_KB, dd, mb / dd))
        print("vaultscan -P -t   %6.3f s  %6.0f MB/s  %.0f%% of dd (goal 90%%)" % (perf, mb / perf, 100 * dd / perf))
        print("vaultscan -t (3)  %6.3f s  %6.0f MB/s  %.0f%% of -P (goal 80%%), %.0f%% of dd (goal 50%%)"
              % (level3, mb / level3, 100 * perf / level3, 100 * dd / level3))
        print("sha256sum         %6.3f s  %6.0f MB/s  check run at %.0f%% of it (goal 100%%)"
              % (sha, mb / sha, 100 * sha / level3))
        print(json.dumps(result))
    finally:
        if not args.keep and not args.dir:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
