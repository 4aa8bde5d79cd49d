#!/usr/bin/env python3
"""Starts and stops the SQLI test server for tests that are not Python.

  sqli_fixture.py start --dir DIR [--script FILE] [--state-dir SDIR]
      starts the server in the background with its log in DIR/log.jsonl,
      waits until it listens, writes DIR/port and DIR/pid and prints the
      port; exit 0, or 1 when it did not come up within 20 seconds.
  sqli_fixture.py stop --dir DIR
      ends the server whose process id DIR/pid holds (only that process)
      and removes DIR/pid and DIR/port; exit 0 also when none runs.

The server registers nothing outside DIR (and SDIR, the catalog's folder,
DIR/state by default).
"""
import argparse
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def start(args):
    os.makedirs(args.dir, exist_ok=True)
    port_file = os.path.join(args.dir, "port")
    pid_file = os.path.join(args.dir, "pid")
    if os.path.exists(pid_file):
        stop(args)
    if os.path.exists(port_file):
        os.unlink(port_file)
    cmd = [sys.executable, os.path.join(HERE, "sqli_server.py"),
           "--log", os.path.join(args.dir, "log.jsonl"), "--port-file", port_file,
           "--state-dir", args.state_dir or os.path.join(args.dir, "state")]
    if args.script:
        cmd += ["--script", args.script]
    with open(os.path.join(args.dir, "server.err"), "ab") as err:
        p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=err, start_new_session=True)
    with open(pid_file, "w") as f:
        f.write("%d\n" % p.pid)
    deadline = time.time() + 20
    while time.time() < deadline:
        if os.path.exists(port_file):
            with open(port_file) as f:
                print(f.read().strip(), flush=True)
            return 0
        if p.poll() is not None:
            break
        time.sleep(0.05)
    print("sqli server did not start", file=sys.stderr)
    return 1


def stop(args):
    pid_file = os.path.join(args.dir, "pid")
    try:
        with open(pid_file) as f:
            pid = int(f.read().strip())
    except (OSError, ValueError):
        return 0
    try:
        os.kill(pid, signal.SIGTERM)
        for _ in range(100):
            try:
                # The server is our child only when started from this
                # process; otherwise wait until the id is gone.
                if os.waitpid(pid, os.WNOHANG)[0] == pid:
                    break
            except ChildProcessError:
                os.kill(pid, 0)
            time.sleep(0.05)
        else:
            os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    for name in ("pid", "port"):
        try:
            os.unlink(os.path.join(args.dir, name))
        except OSError:
            pass
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("action", choices=["start", "stop"])
    ap.add_argument("--dir", required=True)
    ap.add_argument("--script")
    ap.add_argument("--state-dir")
    args = ap.parse_args()
    sys.exit(start(args) if args.action == "start" else stop(args))


if __name__ == "__main__":
    main()
