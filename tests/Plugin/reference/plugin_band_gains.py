#!/usr/bin/python3
"""The gains of the whole plug-in at its band centres against a design made here with numpy/scipy.

Usage: plugin_band_gains.py <plugin_band_gains program> [--corner-check]

The program measures every factory program at 44.1 and 96 kHz, 1x and 8x, once with the same sine mix
on both inputs and once with the second input inverted, and prints one JSON line per case. This script
designs the whole chain on its own and wants every gain of every case within 0.02 dB (the plug-in is
held to 0.1 dB; the measurement agrees within a few thousandths of a dB).

Every number of the design below is written here by hand from what the product is documented to do:
the factory programs, the filters' kinds, corners and widths, the tube stage's settings, the
oversampling filters' coefficients and the output gain law. Nothing is read from the plug-in's own
descriptions, bank tables or code, so a wrong value there shows up as a difference here.

The chain at the processing rate fs (the host's rate times the oversampling factor), per channel group:
  pre-filter -> 7 x [peaking band filter -> DC high-pass -> tube stage (side input: the band's
  input)] -> DC high-pass -> post-filter -> output gain,
inside the resamplers' half-band filters when oversampled (the stage next to the host's rate is the
steep one, the further stages the soft ones; each filter is passed twice, up and down).

Besides the band centres it measures 20 and 30 Hz, below the lowest band, where the DC high-passes'
corners show plainly. With --corner-check the script also prints the designed gains of the "Default"
program there and at 64 Hz, at 44.1 kHz, 1x.
"""
import json
import math
import subprocess
import sys

import numpy as np
from scipy import signal

# The plug-in is held to 0.1 dB of this design; the measurement itself agrees within about 0.004 dB, so
# the check is made at 0.02 dB, close enough to see a tube-stage setting or a DC corner a few hertz off.
TOLERANCE_DB = 0.02

# ---- The factory programs ("Session Bank"), in bank order.
# Every program keeps seven bands at 64, 150, 350, 1000, 2000, 6000 and 12000 Hz (also the bands'
# defaults) and no oversampling of its own. Per program: its name, the channel grouping of the eight
# input channels, the mid/side pairs, the band gains in dB (one row per channel group; a program with
# one row uses it for every group) and the output gain in dB per group.
BAND_CENTRES = [64.0, 150.0, 350.0, 1000.0, 2000.0, 6000.0, 12000.0]
# Measured besides the band centres: two frequencies below the lowest band, where the DC high-passes'
# corners show plainly (at 20 Hz the one after the bands alone takes about 0.26 dB).
PROBES = [20.0, 30.0]
PROGRAMS = [
    dict(name="Default", grouping=[0, 0, 1, 1, 2, 2, 3, 3], ms_pairs=[0] * 8,
         gains=[[0, 0, 0, 0, 0, 0, 0]], out=[0]),
    dict(name="Inverted Smiley", grouping=[0] * 8, ms_pairs=[0] * 8,
         gains=[[-2.10, -0.40, +1.29, +2.09, +1.29, -0.40, -2.10]], out=[0]),
    dict(name="More Loudness", grouping=[0] * 8, ms_pairs=[0] * 8,
         gains=[[+1.20, 0, 0, +1.70, 0, +0.80, +2.40]], out=[0]),
    dict(name="High Freq Roll-off", grouping=[0] * 8, ms_pairs=[0] * 8,
         gains=[[0, 0, 0, -0.50, -1.20, -2.30, -4.10]], out=[0]),
    dict(name="Boom Box", grouping=[0, 1, 0, 0, 0, 0, 0, 0], ms_pairs=[1, 1, 0, 0, 0, 0, 0, 0],
         gains=[[+6.12, +0.20, 0, +0.60, -0.30, -0.30, +5.40],
                [-2.74, 0, 0, -1.13, 0, 0, +4.51]], out=[0]),
    dict(name="Stereo Sheen", grouping=[0, 1, 0, 0, 0, 0, 0, 0], ms_pairs=[1, 1, 0, 0, 0, 0, 0, 0],
         gains=[[+2.00, +0.70, 0, 0, 0, +0.70, +2.00],
                [-7.30, -1.40, 0, 0, +0.40, +1.50, +4.90]], out=[0]),
    dict(name="Strange Stereo", grouping=[0, 1, 0, 0, 0, 0, 0, 0], ms_pairs=[1, 1, 0, 0, 0, 0, 0, 0],
         gains=[[-0.50, -4.80, -1.90, +2.80, +3.30, +2.50, +5.30],
                [+9.60, +4.70, +0.50, -1.10, +0.40, +2.10, -1.80]], out=[0, +1.70]),
]

# ---- The filters of the equaliser.
# The band filters: the peaking filter whose gain at half the sample rate follows its analogue
# prototype, with the band edges taken in units of half the sample rate; 1.5 octaves wide.
BAND_WIDTH_OCTAVES = 1.5
# The band chain's DC high-pass: one-pole at 6 Hz, one per band, after the band filter.
BAND_DC_CORNER_HZ = 6.0
# The DC high-pass after the bands: one-pole at 5 Hz.
MAIN_DC_CORNER_HZ = 5.0
# The pre- and post-filters: high shelves 2 octaves wide. Their corner and gain are not user settings
# and are not documented; they are expected neutral (0 dB), where the corner does not matter.
SHELF_CORNER_HZ, SHELF_GAIN_DB, SHELF_WIDTH_OCTAVES = 1000.0, 0.0, 2.0


def peaking(fs, f0, g, bw):
    """The band filter: b, a of the peaking biquad with peak gain g (linear) at f0, bw octaves wide."""
    gp = 0.999 if abs(g - 1.0) < 0.001 else g      # exactly 0 dB is designed as a tiny cut
    G0, G, GB = 1.0, gp, math.sqrt(gp)             # gain at 0 Hz, at the centre, at the band edges
    G0s, Gs, GBs = G0 * G0, G * G, GB * GB
    S = f0 / fs
    U = min(0.99, 2.0 * S)                          # centre and lower band edge in units of fs/2
    L = min(0.98, 2.0 * (S * 0.5 ** (bw * 0.5)))
    if abs(U - 0.5) < 0.01:                         # the centre is moved off a quarter of the rate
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


def dc_highpass(fs, corner):
    """A DC filter: the input minus a one-pole low-pass that is exactly -3 dB at the corner."""
    c = math.cos(2.0 * math.pi * corner / fs)
    p = 2.0 - c - math.sqrt((2.0 - c) ** 2 - 1.0)   # the low-pass's pole
    return [p, -p], [1.0, -p]                       # p (1 - z^-1) / (1 - p z^-1)


def high_shelf(fs, f0, gain_db, bw):
    """The pre- and post-filter: the cookbook high shelf, width in octaves (cookbook bandwidth form)."""
    A = 10.0 ** (gain_db / 40.0)
    w0 = 2.0 * math.pi * f0 / fs
    alpha = math.sin(w0) * math.sinh(math.log(2.0) / 2.0 * bw * w0 / math.sin(w0))
    c, sa = math.cos(w0), 2.0 * math.sqrt(A) * alpha
    b = [A * ((A + 1) + (A - 1) * c + sa), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - sa)]
    a = [(A + 1) - (A - 1) * c + sa, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - sa]
    return b, a


# ---- The oversampling filters (minimum phase): polyphase half-bands of two all-pass chains in z^-2,
# H(z) = 0.5 (A1(z)...AN(z) + z^-1 B1(z)...BN(z)), each section (c + z^-2) / (1 + c z^-2).
# Their pass bands are flat within 1e-8 dB up to 20 kHz, so the gains measured here cannot tell one
# coefficient set from another (the resampler tests do that); they are here to complete the design.
# The steep filter next to the host's rate: 106 dB stop band, transition 1/20 of the rate.
STEEP_A = [0.035832788431062100, 0.272040143396457710, 0.572057197235700250, 0.827124761997323770]
STEEP_B = [0.134090141943066930, 0.424324871271868350, 0.706292142138639220, 0.941503094173755220]
# The soft filter of every further octave: 116 dB stop band, transition 1/4 of the rate.
SOFT_A = [0.042454709865267684, 0.393319893190328010]
SOFT_B = [0.170739850497499070, 0.745713588720222980]


def halfband(coeffs_a, coeffs_b, freqs, fs):
    z2 = np.exp(-2j * 2 * np.pi * np.asarray(freqs) / fs)
    ha = np.ones_like(z2)
    hb = np.ones_like(z2)
    for c in coeffs_a:
        ha = ha * (c + z2) / (1 + c * z2)
    for c in coeffs_b:
        hb = hb * (c + z2) / (1 + c * z2)
    return 0.5 * (ha + np.exp(-1j * 2 * np.pi * np.asarray(freqs) / fs) * hb)


# ---- The tube stage of every band, at its settings (no control reaches them): ratios 1.05:1 and
# 1.1:1 (stored as their reciprocals), knees 3.5 and 4.8, input bias -1.8, blend bias 0.5, input
# gain 1.0, blend gain 0.15, auto-gain point 1.009, modulation low-pass 50 Hz, not inverted, the
# automatic output gain (not the makeup gain).
RATIO_A, RATIO_B = 1.0 / 1.05, 1.0 / 1.1
KNEE_A, KNEE_B = 3.5, 4.8
BIAS_I, BIAS_V = -1.8, 0.5
GAIN_I, GAIN_V = 1.0, 0.15
AUTO_GAIN_POINT = 1.009
FEED_FREQ_HZ = 50.0


def curve(ratio, knee):
    """A soft-knee transfer curve: identity below the knee, slope `ratio` above it, a circular arc
    between; returns the curve and its slope."""
    s = 0.9999 if ratio > 0.9999 else (ratio if ratio > 0.002 else 0.0)
    lower = -0.5 * knee
    angle = (math.pi - math.atan(1.0 - s)) * 0.5
    arc = math.tan(angle) * lower
    upper = lower - arc * math.sin(2 * angle)

    def value(x):
        if x <= lower:
            return x
        if x >= upper:
            return s * x
        return x + arc + math.sqrt(arc * arc - (x - lower) ** 2)

    def slope(x):
        if x <= lower:
            return 1.0
        if x >= upper:
            return s
        return 1.0 - (x - lower) / math.sqrt(arc * arc - (x - lower) ** 2)

    return value, slope


def tube_stage(fs, freqs):
    """(main, side): the small-signal responses from the stage's input and from its side input."""
    lo, dlo = curve(RATIO_A, KNEE_A)
    hi, dhi = curve(RATIO_B, KNEE_B)
    x0 = BIAS_I
    offset = lo(x0) + (hi(x0) - lo(x0)) * BIAS_V
    x1 = GAIN_I * AUTO_GAIN_POINT + x0
    out_gain = 1.0 / (lo(x1) + (hi(x1) - lo(x1)) * (AUTO_GAIN_POINT * GAIN_V + BIAS_V) - offset)
    w = math.cos(2 * math.pi * FEED_FREQ_HZ / fs)
    smooth = (w - 1.0) + math.sqrt((2.0 - w) ** 2 - 1.0)
    # At rest (no input) the output is 0. Per sample y = A(c) - offset + (B(c) - A(c)) ((m + (side -
    # m) smooth) gain-V + bias-V) with m the previous y; linearised around the rest point:
    #   dy = (A' + (B' - A') bias-V) gain-I dx + D gain-V ((1 - smooth) z^-1 dy + smooth dside)
    # with D = B - A at the input bias, and the output is the automatic gain times y.
    spread = hi(x0) - lo(x0)
    direct = (dlo(x0) + (dhi(x0) - dlo(x0)) * BIAS_V) * GAIN_I
    z1 = np.exp(-1j * 2 * np.pi * np.asarray(freqs) / fs)
    loop = 1.0 - spread * GAIN_V * (1.0 - smooth) * z1
    return out_gain * direct / loop, out_gain * spread * GAIN_V * smooth / loop


def response(b, a, freqs, fs):
    _, h = signal.freqz(b, a, worN=2.0 * np.pi * np.asarray(freqs, dtype=float) / fs)
    return h


# ---- The whole chain.

def chain(rate, factor, gains_db, out_gain_db, freqs):
    fs = rate * factor
    freqs = np.asarray(freqs, dtype=float)
    shelf = response(*high_shelf(fs, SHELF_CORNER_HZ, SHELF_GAIN_DB, SHELF_WIDTH_OCTAVES), freqs, fs)
    band_dc = response(*dc_highpass(fs, BAND_DC_CORNER_HZ), freqs, fs)
    main_dc = response(*dc_highpass(fs, MAIN_DC_CORNER_HZ), freqs, fs)
    tube_main, tube_side = tube_stage(fs, freqs)
    h = shelf.copy()
    for f0, g_db in zip(BAND_CENTRES, gains_db):
        band = response(*peaking(fs, f0, 10.0 ** (g_db / 20.0), BAND_WIDTH_OCTAVES), freqs, fs) * band_dc
        h = h * (band * tube_main + tube_side)     # the side input is the band's own input
    # The output gain is a plain factor, 10^(dB/20).
    h = h * main_dc * shelf * 10.0 ** (out_gain_db / 20.0)
    stages = int(round(math.log2(factor)))         # one factor-2 stage per octave
    for s in range(stages):
        ca, cb = (STEEP_A, STEEP_B) if s == 0 else (SOFT_A, SOFT_B)
        h = h * halfband(ca, cb, freqs, rate * 2 ** (s + 1)) ** 2
    return 20 * np.log10(np.abs(h))


def row(rows, group):
    return rows[min(group, len(rows) - 1)]


failures = []
checks = 0


def check(cond, msg):
    global checks
    checks += 1
    if not cond:
        failures.append(msg)


def main():
    program = sys.argv[1]
    if "--corner-check" in sys.argv[2:]:
        at = chain(44100.0, 1, PROGRAMS[0]["gains"][0], 0, [64.0] + PROBES)
        print("Default program at 44.1 kHz, 1x:",
              ", ".join("%.3f dB at %g Hz" % (g, f) for g, f in zip(at, [64.0] + PROBES)))
    freqs = BAND_CENTRES + PROBES
    run = subprocess.run([program] + ["%g" % f for f in freqs], capture_output=True, text=True)
    if run.returncode != 0:
        print(run.stdout, run.stderr)
        print("FAIL the measuring program ended with", run.returncode)
        sys.exit(1)
    worst = {"band centres": 0.0, "below the bands": 0.0}
    seen = {}
    header = None
    for line in run.stdout.splitlines():
        d = json.loads(line)
        if "programs" in d:
            header = d
            continue
        check(0 <= d["program"] < len(PROGRAMS), "program %d is not a factory program" % d["program"])
        if not 0 <= d["program"] < len(PROGRAMS):
            continue
        preset = PROGRAMS[d["program"]]
        seen.setdefault(d["program"], set()).add((d["rate"], d["factor"], d["sign"]))
        check(d["name"] == preset["name"][:23],
              "program %d is '%s', the factory bank's is '%s'" % (d["program"], d["name"], preset["name"]))
        mid_side = preset["ms_pairs"][0] != 0
        check(len(d["gains"]) == 2 and all(len(g) == len(freqs) for g in d["gains"]),
              "%s: %r gains measured" % (preset["name"], [len(g) for g in d["gains"]]))
        for ch, measured in enumerate(d["gains"]):
            # With mid/side coding, the same signal on both inputs is pure mid (group of the first
            # channel) and the inverted one pure side (group of the second); both come out on both.
            group = preset["grouping"][(0 if d["sign"] > 0 else 1) if mid_side else ch]
            want = chain(d["rate"], d["factor"], row(preset["gains"], group), row(preset["out"], group), freqs)
            for k, (m, w) in enumerate(zip(measured, want)):
                where = "band centres" if k < len(BAND_CENTRES) else "below the bands"
                worst[where] = max(worst[where], abs(m - w))
                check(abs(m - w) <= TOLERANCE_DB,
                      "%s at %g Hz, %dx, input sign %+d, output %d, at %g Hz: measured %.3f dB, designed %.3f dB"
                      % (preset["name"], d["rate"], d["factor"], d["sign"], ch, freqs[k], m, w))
    # The plug-in has the seven factory programs; a full run measures each of them at both rates,
    # both factors and both input signs, on two outputs.
    check(header is not None, "the measuring program named no program count")
    if header is not None:
        check(header["programs"] == len(PROGRAMS),
              "the plug-in has %d programs, the factory bank %d" % (header["programs"], len(PROGRAMS)))
        wanted = [len(PROGRAMS) - 1] if header["quick"] else list(range(len(PROGRAMS)))
        check(sorted(seen) == wanted, "programs measured %r, wanted %r" % (sorted(seen), wanted))
    for program, settings in seen.items():
        check(len(settings) == 8, "program %d: %d of 8 settings measured" % (program, len(settings)))
    print("programs measured:", sorted(seen), "checks:", checks, "failed:", len(failures),
          "largest difference: %.4f dB at the band centres, %.4f dB below the bands"
          % (worst["band centres"], worst["below the bands"]))
    for f in failures[:80]:
        print("FAIL", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
