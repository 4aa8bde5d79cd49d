#!/usr/bin/env python3
"""Writes decimal_vectors.txt: DECIMAL add, multiply, compare, round,
truncate and pack cases with their answers from Python's decimal module.

The runtime's DECIMAL record holds 16 base-100 digits; its arithmetic is
modelled here on exact decimal values:
  * a result is rounded half up (on the magnitude) to 16 base-100 digits
    counted from its first non-zero base-100 digit, so 31 or 32 decimal
    digits survive, depending on the first base-100 digit;
  * addition works in a window of 17 base-100 positions below the larger
    operand's top: the smaller operand is cut (toward zero) to that window
    before the exact sum, not rounded;
  * rounding to s places adds 5 x 10^-(s+1) of the value's sign through that
    addition, then truncates toward zero;
  * packing into n bytes rounds half up to n - 1 base-100 digits and stores
    a negative value's digit bytes as 100^(n-1) minus the digit integer; a
    value rounded past exponent 63 packs as the largest value of n bytes
    (-0.99 x 100^63 when negative).

Record form of a value in the file: "z" zero, or sign ('+' or '-'), the
base-100 exponent (itself signed when negative), ':' and the base-100 digits as two-digit pairs, most
significant first ("+2:012345" is 123.45). Result codes: 0, -1200
(exponent above 63), -1201 (below -64).

Lines:
  add A B R rc      mul A B R rc      cmp A B r
  round A s R       trunc A s R       pack A n HEX rc

Run: python3 gen_decimal_vectors.py > decimal_vectors.txt (fixed seed)."""

import decimal
import random
from decimal import Decimal, ROUND_DOWN, ROUND_HALF_UP

CTX = decimal.Context(prec=400, Emin=-999999, Emax=999999, rounding=ROUND_HALF_UP)
decimal.setcontext(CTX)
HUNDRED = Decimal(100)


def q100(k):
    """The quantum 100^k (a Decimal whose exponent is 2k)."""
    return Decimal(1).scaleb(2 * k)


def exp100(v):
    """Base-100 exponent e of a non-zero v: 100^(e-1) <= |v| < 100^e."""
    a = abs(v)
    t = a.adjusted()  # 10^t <= a < 10^(t+1)
    e = t // 2 + 1
    return e


def digits100(v):
    """(sign, exponent, list of base-100 digits) of a non-zero v, normalised."""
    e = exp100(v)
    scaled = abs(v) / (HUNDRED ** e)  # 0.01 <= scaled < 1
    ds = []
    x = scaled
    while x != 0:
        x *= 100
        d = int(x)
        ds.append(d)
        x -= d
    while ds and ds[-1] == 0:
        ds.pop()
    return (0 if v < 0 else 1, e, ds)


def fmt(v):
    if v == 0:
        return "z"
    s, e, ds = digits100(v)
    return ("+" if s else "-") + str(e) + ":" + "".join("%02d" % d for d in ds)


def normalise(v):
    """v rounded half up to 16 base-100 digits; with its result code."""
    if v == 0:
        return Decimal(0), 0
    e = exp100(v)
    q = abs(v).quantize(q100(e - 16), rounding=ROUND_HALF_UP)
    q = q.copy_sign(v)
    e = exp100(q)
    rc = -1200 if e > 63 else (-1201 if e < -64 else 0)
    return q, rc


def rand_value(rng, emin=-20, emax=20, runs=False):
    if rng.random() < 0.04:
        return Decimal(0)
    n = rng.randint(1, 16)
    pick = (lambda: rng.choice((0, 1, 50, 98, 99, 99, 99))) if runs else (lambda: rng.randint(0, 99))
    ds = [pick() for _ in range(n)]
    ds[0] = ds[0] or rng.randint(1, 99)
    ds[-1] = ds[-1] or rng.randint(1, 99)
    e = rng.randint(emin, emax)
    v = Decimal(0)
    for i, d in enumerate(ds):
        v += Decimal(d) * HUNDRED ** (e - 1 - i)
    return v if rng.random() < 0.5 else -v


def count100(v):
    return 0 if v == 0 else len(digits100(v)[2])


def add_model(a, b):
    if abs(a) >= abs(b):
        x, y = a, b
    else:
        x, y = b, a
    if y == 0:
        return normalise(x)
    ex = exp100(x) if x != 0 else -64
    ey = exp100(y)
    d = ex - ey
    w = min(max(d + count100(y), count100(x)), 17) + 1
    # Window positions 1 .. w-1 hold 100^(ex-1) .. 100^(ex-w+1).
    quantum = q100(ex - w + 1)
    yc = abs(y).quantize(quantum, rounding=ROUND_DOWN).copy_sign(y) if abs(y) >= quantum else Decimal(0)
    return normalise(x + yc)


def trunc_model(v, s):
    if v == 0:
        return v
    q = Decimal(1).scaleb(-s)
    return abs(v).quantize(q, rounding=ROUND_DOWN).copy_sign(v) if abs(v) >= q else Decimal(0)


def decimals_of(v):
    if v == 0:
        return -128  # 2 x (0 - (-64)) places: zero counts as 128
    _, e, ds = digits100(v)
    return 2 * (len(ds) - e)


def round_model(v, s):
    if v != 0 and decimals_of(v) <= s:
        return v
    if v == 0 and 128 <= s:
        return v
    half = Decimal(5).scaleb(-(s + 1))
    if v < 0:
        half = -half
    r, _ = add_model(v, half)
    return trunc_model(r, s)


def pack_model(v, n):
    m = n - 1
    if v == 0:
        return "80" + "00" * m, 0
    e = exp100(v)
    q = abs(v).quantize(q100(e - m), rounding=ROUND_HALF_UP)
    e = exp100(q)
    rc = 0
    if e > 63:
        # The largest of n bytes; negative: -0.99 x 100^63, whose bytes do
        # not begin 00 00 (the NULL test).
        digits_int = 100 ** m - 1 if v > 0 or m == 1 else 99 * 100 ** (m - 1)
        e = 63
        rc = -1200
    else:
        digits_int = int(q / HUNDRED ** (e - m))
    b0 = (e + 64) & 0x7F
    if v < 0:
        digits_int = 100 ** m - digits_int
        b0 ^= 0x7F
    else:
        b0 |= 0x80
    ds = []
    for _ in range(m):
        ds.append(digits_int % 100)
        digits_int //= 100
    ds.reverse()
    return "%02X" % b0 + "".join("%02X" % d for d in ds), rc


def main():
    rng = random.Random(20261227)
    out = []
    for i in range(800):
        wide = i % 10 == 0
        a = rand_value(rng, -64, 63) if wide else rand_value(rng)
        b = rand_value(rng, -64, 63) if wide else rand_value(rng)
        if i % 7 == 0 and a != 0:
            # Exponent differences about the window's end.
            b = rand_value(rng, exp100(a) - 18, exp100(a) - 14)
        elif i % 7 == 1 and a != 0:
            # Near cancellation.
            b, _ = normalise(-a + rand_value(rng, exp100(a) - 8, exp100(a) - 4))
        r, rc = add_model(a, b)
        out.append("add %s %s %s %d" % (fmt(a), fmt(b), fmt(r), rc))
    for i in range(300):
        # Digit runs of 99 and 00: carries and borrows that cross many places.
        a = rand_value(rng, -3, 3, runs=True)
        b = rand_value(rng, -3, 3, runs=True)
        r, rc = add_model(a, b)
        out.append("add %s %s %s %d" % (fmt(a), fmt(b), fmt(r), rc))
    for i in range(800):
        wide = i % 8 == 0
        a = rand_value(rng, -40, 40) if wide else rand_value(rng)
        b = rand_value(rng, -40, 40) if wide else rand_value(rng)
        r, rc = normalise(a * b)
        out.append("mul %s %s %s %d" % (fmt(a), fmt(b), fmt(r), rc))
    for i in range(300):
        a = rand_value(rng, -3, 3)
        b = a if i % 5 == 0 else rand_value(rng, -3, 3)
        if i % 11 == 0:
            b = -a
        out.append("cmp %s %s %d" % (fmt(a), fmt(b), (a > b) - (a < b)))
    for _ in range(400):
        a = rand_value(rng, -8, 10)
        s = rng.randint(-6, 20)
        out.append("round %s %d %s" % (fmt(a), s, fmt(round_model(a, s))))
    for _ in range(300):
        a = rand_value(rng, -8, 10)
        s = rng.randint(-6, 20)
        out.append("trunc %s %d %s" % (fmt(a), s, fmt(trunc_model(a, s))))
    for i in range(400):
        a = rand_value(rng, -64, 63) if i % 9 else rand_value(rng, 60, 63)
        if i % 13 == 0 and a != 0:
            # All-99 digits at the top exponent: rounding carries past 63.
            a = (HUNDRED ** 63 - HUNDRED ** (63 - 16)).copy_sign(a)
        n = rng.randint(2, 18)
        hx, rc = pack_model(a, n)
        out.append("pack %s %d %s %d" % (fmt(a), n, hx, rc))
    print("# DECIMAL cases from gen_decimal_vectors.py; see its docstring for the forms.")
    print("\n".join(out))


if __name__ == "__main__":
    main()
