#!/usr/bin/env python3
"""Writes vectors.txt: random byte strings and their radix-64 text as
Python's base64 gives it with the alphabet's last two characters "._" and
the padding removed. One case a line: <hex bytes> <text> ("-" for empty).

Run from this folder: python3 gen_vectors.py > vectors.txt
"""
import base64
import random

rng = random.Random(20240611)
lines = []
lengths = list(range(0, 20)) + [rng.randrange(20, 400) for _ in range(80)]
for n in lengths:
    data = bytes(rng.randrange(256) for _ in range(n))
    text = base64.b64encode(data, altchars=b"._").rstrip(b"=").decode()
    lines.append("%s %s" % (data.hex() or "-", text or "-"))
print("\n".join(lines))
