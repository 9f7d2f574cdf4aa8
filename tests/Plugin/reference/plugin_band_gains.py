#!/usr/bin/python3
"""The gains of the whole plug-in at its band centres against a design made here with numpy/scipy.

Usage: plugin_band_gains.py <plugin_band_gains program> <FactoryROM.txt> <SharedData.xml>

The program measures every factory program at 44.1 and 96 kHz, 1x and 8x, once with the same sine mix
on both inputs and once with the second input inverted, and prints one JSON line per case. This script
reads the factory programs from the bank's source text, designs the chain's linear stages on its own
and takes the tube stage's small-signal gain from its transfer curves, and wants every band of every
case within 0.1 dB.

The chain at the processing rate fs (the host's rate times the oversampling factor), per channel group:
  pre shelf (0 dB: unity) -> 7 x [peaking band filter -> first-order DC high-pass -> tube
  stage] -> DC high-pass -> post shelf (0 dB: unity) -> output gain,
inside the resamplers' half-band filters when oversampled (the first stage next to the host's rate is
the steep one, the further stages the soft ones; each filter is passed twice, up and down).
"""
import json
import math
import os
import re
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Audio", "reference"))
import dsp_reference  # noqa: E402
from dsp_reference import check, failures, halfband_response, lp_pole, rbj_reference, response  # noqa: E402

TOLERANCE_DB = 0.1
BAND_BW = 1.5          # octaves, the band filter's "bw"
SHELF = (8, 1000.0, 1.0, 2.0)  # pre and post filter: high shelf at 1000 Hz, 0 dB, 2 octaves
STEEP, SOFT = "hbf106t20", "hbf116t4"  # default entries of the resamplers' filter arrays

# The tube stage's parameters as the description sets them (none is reachable from a program).
HEAT = dict(ratio_a=1 / 1.05, ratio_b=1 / 1.1, knee_a=3.5, knee_b=4.8, bias_i=-1.8, bias_v=0.5,
            gain_i=1.0, gain_v=0.15, auto_gain_point=1.009, feed_freq=50.0)


# ---- The factory bank's source text.

def read_bank(path):
    presets = []
    last_key = None
    for raw in open(path, encoding="utf-8"):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        words = re.findall(r'"[^"]*"|\S+', line)
        words = [w.strip('"') for w in words]
        if words[0] == "preset":
            presets.append({"name": words[1]})
            last_key = None
            continue
        if not presets or words[0] not in ("number", "decibels", "text"):
            continue
        kind, key, values = words[0], words[1], words[2:]
        if kind == "number":
            values = [float(v) for v in values]
        elif kind == "decibels":
            values = [10.0 ** (float(v) / 20.0) for v in values]
        rows = presets[-1].setdefault(key, [])
        if last_key != key:
            rows.clear()
        rows.append(values)
        last_key = key
    return presets


def read_dc_freqs(path):
    """The default "freq" of every DC filter ("modDCFilter") of the description, in Hz."""
    text = open(path, encoding="utf-8").read()
    found = []
    for block in re.findall(r'qor:name="modDCFilter".*?</audio:modFilterIIR>', text, flags=re.S):
        freq = re.search(r'qor:name="freq".*?def-values="([^"]+)"', block, flags=re.S)
        found.append(float(freq.group(1)))
    return found


def read_halfbands(path):
    text = open(path, encoding="utf-8").read()
    bands = {}
    for name, a, b in re.findall(r'fltgen-hbf\s+qor:name="([^"]+)"\s+a="([^"]+)"\s+b="([^"]+)"', text):
        bands[name] = ([float(v) for v in a.split(",")], [float(v) for v in b.split(",")])
    return bands


# ---- Peaking band filter: the Nyquist-unit form of the prescribed-Nyquist-gain parametric design.

def peaking(fs, f0, g, bw):
    gp = 0.999 if abs(g - 1.0) < 0.001 else g
    G0, G, GB = 1.0, gp, math.sqrt(gp)
    G0s, Gs, GBs = G0 * G0, G * G, GB * GB
    S = f0 / fs
    U = min(0.99, 2.0 * S)
    L = min(0.98, 2.0 * (S * 0.5 ** (bw * 0.5)))
    if abs(U - 0.5) < 0.01:
        U, L = U * 0.99, L * 0.99
    N = Gs * (GBs - G0s) * (L ** 4 + U ** 4) - 2 * U * U * L * L * GBs * (Gs - G0s)
    D = (GBs - G0s) * (L ** 4 + U ** 4) - 2 * U * U * L * L * (Gs - G0s)
    M = (Gs - GBs) * L * L
    P = (N + G0s * (1 + U ** 4) * M) / (D + (1 + U ** 4) * M)
    Q = (N + G0s * (4 * U ** 4 + 0.25) * M) / (D + (4 * U ** 4 + 0.25) * M)
    T2 = math.tan(U * math.pi / 2) ** 2
    O = math.sqrt((G0s - Gs) / (P - Gs))
    R = 1.0 / ((Q - Gs) * (P - Gs))
    Cq = (G0s - Gs) * (P - Q) + T2 * T2 * (P - Gs) * (G0s - Q)
    V = (Gs - G0s) * 2 * T2 * (P - Gs)
    Y = (Q - Gs) * O * 2 * T2 * (P - Gs)
    An = math.sqrt(R * (Cq + V + Y))
    Bn = math.sqrt(R * (Gs * Cq + Q * V + G0 * math.sqrt(P) * Y))
    b = [Bn + G0 * T2 + math.sqrt(P) * O, 2 * (G0 * T2 - math.sqrt(P) * O), G0 * T2 - Bn + math.sqrt(P) * O]
    a = [An + O + T2, 2 * (T2 - O), O - An + T2]
    return b, a


def dc_highpass(fs, f, freqs):
    p = lp_pole(f, fs)
    return 1.0 - response([1.0 - p], [1.0, -p], freqs, fs)


# ---- The tube stage's small-signal response: its output linearised around the resting point.

def curve(h, T):
    s = -9.999999999998899e-05 if h > 0.9999 else (h - 1.0 if h > 0.002 else -1.0)
    t = -0.5 * T
    theta = (math.pi - math.atan(-s)) * 0.5
    r = math.tan(theta) * t
    R = r * r
    u = t - r * math.sin(2 * theta)
    k = s + 1.0

    def value(x):
        if x <= t:
            return x
        if x >= u:
            return k * x
        return (r + x) + math.sqrt(R - (x - t) ** 2)

    def slope(x):
        if x <= t:
            return 1.0
        if x >= u:
            return k
        return 1.0 - (x - t) / math.sqrt(R - (x - t) ** 2)

    return value, slope


def heat_core(fs, freqs):
    """(main, side): the responses from the stage's input and from its side input to its output."""
    p = HEAT
    lo, dlo = curve(p["ratio_a"], p["knee_a"])
    hi, dhi = curve(p["ratio_b"], p["knee_b"])
    x0 = p["bias_i"]
    offset = lo(x0) + (hi(x0) - lo(x0)) * p["bias_v"]
    x1 = p["gain_i"] * p["auto_gain_point"] + x0
    m1 = p["auto_gain_point"] * p["gain_v"] + p["bias_v"]
    out_gain = 1.0 / (lo(x1) + (hi(x1) - lo(x1)) * m1 - offset)
    w = math.cos(2 * math.pi * p["feed_freq"] / fs)
    c = 2.0 - w
    smooth = (1.0 - c) + math.sqrt(c * c - 1.0)
    # At rest (no input) the output is 0 and the blend is bias-V. Small signals:
    #   dy = (lo' + (hi' - lo') bias-V) gain-I dx + D gain-V ((1 - smooth) z^-1 dy + smooth dside)
    # with D = hi - lo at the bias point.
    spread = hi(x0) - lo(x0)
    direct = (dlo(x0) + (dhi(x0) - dlo(x0)) * p["bias_v"]) * p["gain_i"]
    z1 = np.exp(-1j * 2 * np.pi * np.asarray(freqs) / fs)
    loop = 1.0 - spread * p["gain_v"] * (1.0 - smooth) * z1
    return out_gain * direct / loop, out_gain * spread * p["gain_v"] * smooth / loop


# ---- The whole chain.

def chain(rate, factor, gains, out_gain, freqs, halfbands, dc_freq):
    fs = rate * factor
    freqs = np.asarray(freqs, dtype=float)
    shelf_b, shelf_a = rbj_reference(SHELF[0], "bw", fs, SHELF[1], SHELF[2], SHELF[3])
    shelf = response(shelf_b, shelf_a, freqs, fs)
    dc = dc_highpass(fs, dc_freq, freqs)
    heat_main, heat_side = heat_core(fs, freqs)
    h = shelf.copy()
    for f0, g in zip(freqs, gains):
        b, a = peaking(fs, f0, g, BAND_BW)
        band = response(b, a, freqs, fs) * dc
        h = h * (band * heat_main + heat_side)  # the side input is the band's own input
    h = h * dc * shelf * out_gain
    stages = int(round(math.log2(factor)))
    for s in range(stages):
        ca, cb = halfbands[STEEP if s == 0 else SOFT]
        h = h * halfband_response(ca, cb, freqs, rate * 2 ** (s + 1)) ** 2
    return 20 * np.log10(np.abs(h))


def row(preset, key, group):
    rows = preset[key]
    return rows[min(group, len(rows) - 1)]


def main():
    program, bank, shared = sys.argv[1:4]
    presets = read_bank(bank)
    halfbands = read_halfbands(shared)
    dc_freqs = read_dc_freqs(shared)
    # The band's and the main chain's DC filters: the model uses one corner for both.
    if len(dc_freqs) != 2 or dc_freqs[0] != dc_freqs[1]:
        sys.exit("expected two DC filters with one corner in the description, found %r" % (dc_freqs,))
    dc_freq = dc_freqs[0]
    freqs = presets[0]["modTessarinGEQ.geq-freqs"][0]
    for p in presets:
        if p["modTessarinGEQ.geq-freqs"][0] != freqs or p["modTessarinGEQ.band-count"][0][0] != 7:
            print("FAIL program %s: band centres or band count differ from the first program's" % p["name"])
            sys.exit(1)
    run = subprocess.run([program] + ["%g" % f for f in freqs], capture_output=True, text=True)
    if run.returncode != 0:
        print(run.stdout, run.stderr)
        print("FAIL the measuring program ended with", run.returncode)
        sys.exit(1)
    worst = 0.0
    seen = {}
    for line in run.stdout.splitlines():
        d = json.loads(line)
        preset = presets[d["program"]]
        seen.setdefault(d["program"], set()).add((d["rate"], d["factor"], d["sign"]))
        check(d["name"] == preset["name"][:23],
              "program %d is '%s', the bank says '%s'" % (d["program"], d["name"], preset["name"]))
        grouping = [int(v) for v in row(preset, "io-params.grouping", 0)]
        mid_side = row(preset, "io-params.ms-pairs", 0)[0] != 0
        for ch, measured in enumerate(d["gains"]):
            # With mid/side coding, the same signal on both inputs is pure mid (group of the first
            # channel) and the inverted one pure side (group of the second); both come out on both.
            group = grouping[(0 if d["sign"] > 0 else 1) if mid_side else ch]
            gains = row(preset, "modTessarinGEQ.geq-gains", group)
            out_gain = row(preset, "modOutGain.gain", group)[0]
            want = chain(d["rate"], d["factor"], gains, out_gain, freqs, halfbands, dc_freq)
            for k, (m, w) in enumerate(zip(measured, want)):
                worst = max(worst, abs(m - w))
                check(abs(m - w) <= TOLERANCE_DB,
                      "%s at %g Hz, %dx, input sign %+d, output %d, band %g Hz: measured %.3f dB, designed %.3f dB"
                      % (preset["name"], d["rate"], d["factor"], d["sign"], ch, freqs[k], m, w))
    # Every measured program comes at both rates, both factors and both input signs, on two outputs.
    check(len(seen) > 0, "nothing measured")
    for program, settings in seen.items():
        check(len(settings) == 8, "program %d: %d of 8 settings measured" % (program, len(settings)))
    print("programs measured:", sorted(seen), "checks:", dsp_reference.checks, "largest difference: %.4f dB" % worst)
    for f in failures[:80]:
        print("FAIL", f)
    sys.exit(1 if failures else 0)

if __name__ == "__main__":
    main()
