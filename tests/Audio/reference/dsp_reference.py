#!/usr/bin/python3
"""Independent check of the filter designs.

Runs the design dump program given as the first argument, reads its JSON lines, designs every filter
again here from its textbook definition with numpy/scipy, and compares magnitudes on a frequency grid
(and the kernels' impulse responses where the dump carries them). Only the dumped coefficients are
taken from the code under test; every reference figure is derived here.
"""
import json
import math
import subprocess
import sys

import numpy as np
from scipy import optimize, signal

failures = []
checks = 0


def fail(msg):
    failures.append(msg)


def check(cond, msg):
    global checks
    checks += 1
    if not cond:
        fail(msg)


def response(b, a, f, fs):
    w = 2.0 * np.pi * np.asarray(f, dtype=float) / fs
    _, h = signal.freqz(b, a, worN=w)
    return h


def stage_ba(stage):
    return np.array(stage["a"]), np.concatenate(([1.0], stage["b"]))


def stable(a):
    r = np.roots(a)
    return bool(np.all(np.abs(r) < 1.0))


def grid(fs):
    lin = np.linspace(0.0, fs / 2.0, 301)
    log = np.geomspace(10.0, fs / 2.0 * 0.999, 200)
    return np.concatenate((lin, log))


def close(h, ref, rel, absolute):
    h = np.abs(h)
    ref = np.abs(ref)
    return np.all(np.abs(h - ref) <= rel * ref + absolute), float(np.max(np.abs(h - ref) / (ref + absolute)))


# ---- RBJ: cookbook analogue prototypes through the bilinear transform, prewarped at w0.

def rbj_reference(rtype, form, fs, f0, gain, bw):
    A = math.sqrt(gain)
    w0 = 2.0 * math.pi * f0 / fs
    ln2 = math.log(2.0)
    if form == "q":
        Q = bw
    elif form == "type2":
        Q = 1.0 / (2.0 * math.sinh(ln2 / 2.0 * bw))
    else:
        Q = 1.0 / (2.0 * math.sinh(ln2 / 2.0 * bw * w0 / math.sin(w0)))
    sa = math.sqrt(A)
    proto = {
        0: ([1.0], [1.0, 1.0 / Q, 1.0]),
        1: ([1.0, 0.0, 0.0], [1.0, 1.0 / Q, 1.0]),
        2: ([1.0 / Q, 0.0], [1.0, 1.0 / Q, 1.0]),
        3: ([1.0, 0.0], [1.0, 1.0 / Q, 1.0]),
        4: ([1.0, 0.0, 1.0], [1.0, 1.0 / Q, 1.0]),
        5: ([1.0, -1.0 / Q, 1.0], [1.0, 1.0 / Q, 1.0]),
        6: ([1.0, A / Q, 1.0], [1.0, 1.0 / (A * Q), 1.0]),
        7: ([A * 1.0, A * sa / Q, A * A], [A, sa / Q, 1.0]),
        8: ([A * A, A * sa / Q, A * 1.0], [1.0, sa / Q, A]),
    }[rtype]
    # s = K (1 - z^-1) / (1 + z^-1) with K = 1 / tan(w0 / 2) maps the prototype's unit frequency to w0.
    K = 1.0 / math.tan(w0 / 2.0)
    return signal.bilinear(proto[0], proto[1], fs=K / 2.0)


def check_rbj(d):
    fs = d["fs"]
    v = d["values"]
    tag = "rbj type %d %s fs %g f0 %g gain %g bw %g" % (d["type"], d["form"], fs, v["freq"], v["gain"], v["bw"])
    if len(d["stages"]) != 1:
        fail(tag + ": no stage")
        return
    st = d["stages"][0]
    b, a = stage_ba(st)
    rb, ra = rbj_reference(d["type"], d["form"], fs, v["freq"], v["gain"], v["bw"])
    f = grid(fs)
    ok, err = close(response(b, a, f, fs), response(rb, ra, f, fs), 1e-7, 1e-9)
    check(ok, tag + ": magnitude differs from the bilinear prototype (rel %.3g)" % err)
    check(stable(a), tag + ": poles outside the unit circle")
    if d.get("butterworth"):
        bb, ba = signal.butter(2, v["freq"] / (fs / 2.0))
        ok, err = close(response(b, a, f, fs), response(bb, ba, f, fs), 1e-9, 1e-12)
        check(ok, tag + ": differs from scipy's Butterworth (rel %.3g)" % err)
    if "impulse" in st:
        imp = np.zeros(len(st["impulse"]))
        imp[0] = 1.0
        ref = signal.lfilter(rb, ra, imp)
        check(np.max(np.abs(np.array(st["impulse"]) - ref)) < 1e-9, tag + ": kernel impulse response differs")


# ---- Brelt: unit gain at 0 Hz, the peak gain at f0, stable.

def check_brelt(d):
    fs = d["fs"]
    v = d["values"]
    t = d["type"]
    f0, g, bw = v["freq"], v["gain"], v["bw"]
    tag = "brelt type %d fs %g f0 %g gain %g bw %g" % (t, fs, f0, g, bw)
    if len(d["stages"]) != 1:
        # Only the prescribed-Nyquist types may refuse, when the band reaches half the rate.
        upper = f0 * 2.0 ** (bw / 2.0)
        check(t in (2, 5) and upper >= fs / 2.0 * 0.9, tag + ": no stage")
        return
    b, a = stage_ba(d["stages"][0])
    check(stable(a), tag + ": poles outside the unit circle")
    h0, hf = np.abs(response(b, a, [0.0, f0], fs))
    if t <= 2:
        gp = 0.999 if abs(g - 1.0) < 0.001 else g
        check(abs(h0 - 1.0) < 1e-9, tag + ": |H(0)| = %.12g" % h0)
        check(abs(20 * math.log10(hf / gp)) < 1e-4, tag + ": |H(f0)| = %.9g, want %.9g" % (hf, gp))
    else:
        peak = g if t == 3 else 1.0
        check(h0 < 1e-9, tag + ": |H(0)| = %.3g" % h0)
        check(abs(20 * math.log10(hf / peak)) < 1e-4, tag + ": |H(f0)| = %.9g, want %.9g" % (hf, peak))
    if "impulse" in d["stages"][0]:
        imp = np.zeros(len(d["stages"][0]["impulse"]))
        imp[0] = 1.0
        ref = signal.lfilter(b, a, imp)
        check(np.max(np.abs(np.array(d["stages"][0]["impulse"]) - ref)) < 1e-9, tag + ": kernel impulse response")


# ---- First order: the low-pass pole found by root search for -3 dB at f.

def lp_pole(f, fs):
    w = 2.0 * math.pi * f / fs

    def err(p):
        h = (1.0 - p) / (1.0 - p * complex(math.cos(w), -math.sin(w)))
        return abs(h) ** 2 - 0.5

    return optimize.brentq(err, 1e-12, 1.0 - 1e-15, xtol=1e-16, rtol=1e-15)


def check_lphp1(d):
    fs = d["fs"]
    f = d["values"]["freq"]
    t = d["type"]
    tag = "one-pole type %d fs %g f %g" % (t, fs, f)
    if len(d["stages"]) != 1:
        fail(tag + ": no stage")
        return
    st = d["stages"][0]
    b, a = stage_ba(st)
    check(stable(a), tag + ": unstable")
    p = lp_pole(f, fs)
    lp_b, lp_a = [1.0 - p], [1.0, -p]
    fr = grid(fs)
    h_lp = response(lp_b, lp_a, fr, fs)
    if t == 0:
        ref = h_lp
    else:
        ref = 1.0 - h_lp
    h = response(b, a, fr, fs)
    if t == 2:
        hf = abs(response(b, a, [f], fs)[0])
        check(abs(20 * math.log10(hf) + 3.0) < 1e-9, tag + ": %.12g dB at f" % (20 * math.log10(hf)))
        ref = ref * (10 ** (-3.0 / 20.0) / abs(1.0 - response(lp_b, lp_a, [f], fs)[0]))
    else:
        ref_f = abs((response(lp_b, lp_a, [f], fs) if t == 0 else 1.0 - response(lp_b, lp_a, [f], fs))[0])
        if t == 0:
            check(abs(ref_f - math.sqrt(0.5)) < 1e-9, tag + ": reference pole")
    ok, err = close(h, ref, 1e-7, 1e-12)
    check(ok, tag + ": magnitude differs (rel %.3g)" % err)
    if "impulse" in st:
        imp = np.zeros(len(st["impulse"]))
        imp[0] = 1.0
        ref_imp = signal.lfilter(b, a, imp)
        check(np.max(np.abs(np.array(st["impulse"]) - ref_imp)) < 1e-12, tag + ": kernel impulse response")


def check_serialhp(d):
    fs = d["fs"]
    f = d["values"]["freq"]
    tag = "DC filter cascade f %g" % f
    check(len(d["stages"]) == 2, tag + ": two stages")
    h = 1.0
    for st in d["stages"]:
        b, a = stage_ba(st)
        h = h * response(b, a, [f], fs)[0]
    check(abs(20 * math.log10(abs(h)) + 3.0) < 0.05, tag + ": %.4f dB at f" % (20 * math.log10(abs(h))))


# ---- FIR low-pass: a windowed sinc with the same Blackman window, stretched to the unrounded M.

def windowed_sinc(fs, length, freq):
    M = fs * fs * length / freq / 8.0
    v = int(math.floor(M))
    wc = 2.0 * math.pi * freq / fs
    k = np.arange(-v, v + 1, dtype=float)
    window = 0.42 + 0.5 * np.cos(np.pi * k / M) + 0.08 * np.cos(2.0 * np.pi * k / M) if M > 0 else np.ones(1)
    h = np.where(k == 0, wc / np.pi, np.sin(wc * k) / (np.pi * np.where(k == 0, 1.0, k))) * window
    return h, v, M


def check_firlp(d):
    fs = d["fs"]
    v = d["values"]
    P = int(math.floor(v["power"] + 0.5))
    tag = "fir low-pass fs %g length %g freq %g power %d" % (fs, v["length"], v["freq"], P)
    if len(d["stages"]) != 1:
        fail(tag + ": no stage")
        return
    taps = np.array(d["stages"][0]["a"])
    h, half, M = windowed_sinc(fs, v["length"], v["freq"])
    check(len(taps) == len(h) * 2 ** P, tag + ": %d taps, want %d" % (len(taps), len(h) * 2 ** P))
    check(d["latency"] == half * 2 ** P, tag + ": latency %d" % d["latency"])
    f = grid(fs)
    ref = np.abs(response(h, [1.0], f, fs)) ** (2 ** P)
    got = np.abs(response(taps, [1.0], f, fs))
    check(np.max(np.abs(got - ref)) < 1e-9, tag + ": magnitude differs by %.3g" % np.max(np.abs(got - ref)))
    if P == 0 and abs(M - round(M)) < 1e-9:
        fw = signal.firwin(len(h), v["freq"] / (fs / 2.0), window="blackman", scale=False)
        err = np.max(np.abs(np.abs(response(fw, [1.0], f, fs)) - got))
        check(err < 1e-9, tag + ": differs from scipy's firwin by %.3g" % err)


# ---- Half-band: 0.5 (A(z^2) + z^-1 B(z^2)) from the two all-pass chains.

def halfband_response(ca, cb, f, fs):
    z = np.exp(1j * 2.0 * np.pi * np.asarray(f) / fs)
    z2 = z ** -2
    A = np.ones_like(z)
    B = np.ones_like(z)
    for c in ca:
        A = A * (c + z2) / (1.0 + c * z2)
    for c in cb:
        B = B * (c + z2) / (1.0 + c * z2)
    return 0.5 * (A + z ** -1 * B)


def check_hbf(d):
    fs = d["fs"]
    name = d["name"]
    tag = "half-band " + name
    if len(d["stages"]) != 1:
        fail(tag + ": no stage")
        return
    st = d["stages"][0]
    att = float(name[3:name.index("t")])
    width = 1.0 / float(name[name.index("t") + 1:])
    quarter = abs(halfband_response(st["a"], st["b"], [fs / 4.0], fs)[0])
    check(abs(quarter - math.sqrt(0.5)) < 1e-4, tag + ": |H(fs/4)| = %.6f" % quarter)
    stop = np.linspace((0.25 + width / 2.0) * fs, fs / 2.0, 2000)
    worst = -20.0 * math.log10(np.max(np.abs(halfband_response(st["a"], st["b"], stop, fs))))
    check(worst >= att - 0.5, tag + ": stop band %.2f dB, named %g" % (worst, att))
    passband = np.linspace(0.0, (0.25 - width / 2.0) * fs, 2000)
    ripple = np.max(np.abs(np.abs(halfband_response(st["a"], st["b"], passband, fs)) - 1.0))
    check(ripple < 10 ** (-att / 20.0) * 2 + 1e-9, tag + ": pass band deviation %.3g" % ripple)
    # The run kernel's impulse response has this frequency response.
    imp = np.array(st["impulse"])
    n = len(imp)
    spectrum = np.fft.rfft(imp)
    bins = np.arange(len(spectrum)) * fs / n
    err = np.max(np.abs(spectrum - halfband_response(st["a"], st["b"], bins, fs)))
    check(err < 1e-9, tag + ": kernel response differs by %.3g" % err)


def main():
    out = subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout
    handlers = {"rbj": check_rbj, "brelt": check_brelt, "lphp1": check_lphp1, "serialhp": check_serialhp,
                "firlp": check_firlp, "hbf": check_hbf}
    counts = {}
    for line in out.splitlines():
        d = json.loads(line)
        counts[d["kind"]] = counts.get(d["kind"], 0) + 1
        handlers[d["kind"]](d)
    for kind in handlers:
        if counts.get(kind, 0) == 0:
            fail("no designs of kind " + kind)
    print("designs:", counts, "checks:", checks)
    for f in failures[:60]:
        print("FAIL", f)
    if failures:
        print(len(failures), "failures")
        sys.exit(1)


if __name__ == "__main__":
    main()
