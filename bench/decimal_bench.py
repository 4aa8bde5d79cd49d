#!/usr/bin/env python3
"""Times Python's decimal module (its C implementation) on the values the
DECIMAL benchmark writes: one value text per line, the operands taken in
pairs. Prints "<op> <nanoseconds per operation>" for add, mul, pack and
text (a Decimal made from each value's text).

pack is the rounding that packing does: quantize to the packed precision
(half up), the arithmetic part of writing a DECIMAL into its bytes.
Run: decimal_bench.py VALUES_FILE"""

import collections
import decimal
import operator
import sys
import time

ctx = decimal.Context(prec=32, rounding=decimal.ROUND_HALF_UP, Emax=999, Emin=-999)
decimal.setcontext(ctx)
with open(sys.argv[1]) as f:
    texts = [line.strip() for line in f if line.strip()]
vals = [decimal.Decimal(t) for t in texts]
xs = vals[0::2]
ys = vals[1::2]
n = min(len(xs), len(ys))
xs, ys = xs[:n], ys[:n]
quanta = [decimal.Decimal(1).scaleb(x.adjusted() - 15) for x in xs]
qz = [decimal.ROUND_HALF_UP] * n


def best(fn, rounds=30):
    t = float("inf")
    for _ in range(rounds):
        t0 = time.perf_counter_ns()
        fn()
        t = min(t, time.perf_counter_ns() - t0)
    return t / n


sink = collections.deque(maxlen=0)
print("add %.2f" % best(lambda: sink.extend(map(operator.add, xs, ys))))
print("mul %.2f" % best(lambda: sink.extend(map(operator.mul, xs, ys))))
print("pack %.2f" % best(lambda: sink.extend(map(decimal.Decimal.quantize, xs, quanta, qz))))
print("text %.2f" % (best(lambda: sink.extend(map(decimal.Decimal, texts))) * n / len(texts)))
