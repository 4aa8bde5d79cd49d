"""Checks the server the ctest fixture started: its port file names a
listener that accepts a connection and answers the version request, and the
exchange is in its log."""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sqli_testclient  # noqa: E402

d = sys.argv[1]
with open(os.path.join(d, "port")) as f:
    port = int(f.read())
c = sqli_testclient.Client(port)
c.send(bytes.fromhex("0035000c"))
code = c.data(2)
assert code == b"\x00\x35", code
c.close()
time.sleep(0.2)
with open(os.path.join(d, "log.jsonl")) as f:
    forms = [json.loads(line)["form"] for line in f]
assert "connect" in forms and "request" in forms, forms
print("fixture ok on port", port)
