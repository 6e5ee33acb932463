#!/usr/bin/env python3
"""Whole-stream decoding speed of our decode tool beside mpg123 and ffmpeg.

Makes a few minutes of varied material (tones, noise, chirps, a mix) with sox, encodes it with lame
(Layer III) and twolame (Layer II) at several rates and modes, then decodes every stream with each
decoder several times, interleaved, and prints the CPU time (user + sys) of each decoder per stream,
our ratio to each peer (the median of the ratios of adjacent runs, which keeps a noisy shared machine
from biasing one side) and the peak memory (max RSS).

  python3 scripts/bench_decode.py [--runs N] [--seconds S] [--tool PATH] [--keep DIR] [--only SUBSTR]
  python3 scripts/bench_decode.py --hash [--tool PATH] [--keep DIR]   # SHA-256 of our PCM per stream
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# name, encoder command (input wav, output stream), material
STREAMS = [
    ("l3-44k-stereo-128", ["lame", "--quiet", "-b", "128"], "44100-2"),
    ("l3-44k-stereo-vbr2", ["lame", "--quiet", "-V", "2"], "44100-2"),
    ("l3-48k-stereo-320", ["lame", "--quiet", "-b", "320"], "48000-2"),
    ("l3-44k-mono-64", ["lame", "--quiet", "-m", "m", "-b", "64"], "44100-1"),
    ("l3-22k-stereo-64", ["lame", "--quiet", "-b", "64"], "22050-2"),
    ("l3-22k-mono-32", ["lame", "--quiet", "-m", "m", "-b", "32"], "22050-1"),
    ("l2-48k-stereo-192", ["twolame", "--quiet", "-b", "192"], "48000-2"),
    ("l2-48k-mono-96", ["twolame", "--quiet", "-m", "m", "-b", "96"], "48000-1"),
]


def run(cmd, **kw):
    subprocess.run(cmd, check=True, **kw)


def make_material(work, seconds):
    """A 48 kHz stereo master of four equal segments, then the rates and channel counts the streams use."""
    seg = max(seconds / 4.0, 1.0)
    chirps = max(int(seg / 2.0), 1)
    gen = {
        "tones": ["synth", str(seg), "sine", "440", "sine", "659.25", "tremolo", "3", "40",
                  ":", "synth", str(seg), "square", "110", "triangle", "165", "vol", "0.3"],
        "noise": ["synth", str(seg), "pinknoise", "whitenoise", "vol", "0.3", "highpass", "200"],
        "chirps": ["synth", "2", "sine", "60:15000", "sine", "15000:60", "vol", "0.5", "repeat", str(chirps - 1)],
    }
    parts = []
    for name, effects in gen.items():
        path = os.path.join(work, name + ".wav")
        run(["sox", "-q", "-V1", "-n", "-r", "48000", "-c", "2", "-b", "16", path] + effects)
        parts.append(path)
    # The mix: the three kinds at once, trimmed to one segment.
    mix = os.path.join(work, "mix.wav")
    run(["sox", "-q", "-V1", "-m"] + parts + [mix, "trim", "0", str(seg), "vol", "0.9"])
    master = os.path.join(work, "master-48000-2.wav")
    run(["sox", "-q", "-V1"] + parts + [mix, master, "trim", "0", str(4 * seg)])
    made = {"48000-2": master}
    for key in sorted({s[2] for s in STREAMS}):
        if key in made:
            continue
        rate, ch = key.split("-")
        out = os.path.join(work, "master-%s.wav" % key)
        effects = ["rate", "-h", rate] + (["remix", "1v0.5,2v0.5"] if ch == "1" else [])
        run(["sox", "-q", "-V1", master, "-b", "16", out] + effects)
        made[key] = out
    return made


def make_streams(work, seconds, only):
    wanted = [s for s in STREAMS if not only or any(o in s[0] for o in only)]
    stamp = os.path.join(work, "seconds")
    have = all(os.path.exists(os.path.join(work, s[0] + (".mp2" if s[0].startswith("l2") else ".mp3")))
               for s in wanted)
    if have and os.path.exists(stamp) and open(stamp).read().strip() == str(seconds):
        return [(s[0], os.path.join(work, s[0] + (".mp2" if s[0].startswith("l2") else ".mp3"))) for s in wanted]
    material = make_material(work, seconds)
    procs, out = [], []
    for name, enc, key in wanted:
        path = os.path.join(work, name + (".mp2" if name.startswith("l2") else ".mp3"))
        procs.append(subprocess.Popen(enc + [material[key], path]))
        out.append((name, path))
    for p in procs:
        if p.wait() != 0:
            sys.exit("bench_decode: an encoder failed")
    for path in material.values():
        os.remove(path)
    with open(stamp, "w") as f:
        f.write(str(seconds))
    return out


def build_tool():
    """Configures and builds build/bench-decode (Release) when the tool is missing or older than a source."""
    bdir = os.path.join(ROOT, "build", "bench-decode")
    tool = os.path.join(bdir, "tools", "decode")
    stale = not os.path.exists(tool)
    if not stale:
        t = os.path.getmtime(tool)
        for sub in ("umc", "tools", "primitives"):
            for dp, _, files in os.walk(os.path.join(ROOT, sub)):
                if any(os.path.getmtime(os.path.join(dp, f)) > t for f in files):
                    stale = True
                    break
            if stale:
                break
    if stale:
        log = open(os.path.join(ROOT, "build", "bench-decode.log"), "w")
        run(["cmake", "-S", ROOT, "-B", bdir, "-DCMAKE_BUILD_TYPE=Release"], stdout=log, stderr=log)
        run(["cmake", "--build", bdir, "--target", "decode", "-j%d" % min(8, os.cpu_count() or 1)],
            stdout=log, stderr=log)
    return tool


def timed(cmd):
    """CPU seconds (user + sys) of one child run."""
    with open(os.devnull, "wb") as null:
        p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=null, stderr=subprocess.PIPE)
        err = p.stderr.read()
        _, status, ru = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.exit("bench_decode: %s failed (%d): %s" % (" ".join(cmd), p.returncode, err.decode(errors="replace")))
    return ru.ru_utime + ru.ru_stime


def peak_kib(cmd):
    """Max RSS (KiB) of one run under GNU time: a child forked from this interpreter would report the
    interpreter's own size, which the kernel carries over the exec."""
    fd, rep = tempfile.mkstemp()
    os.close(fd)
    try:
        with open(os.devnull, "wb") as null:
            run(["/usr/bin/time", "-f", "%M", "-o", rep] + cmd, stdin=subprocess.DEVNULL, stdout=null)
        return int(open(rep).read().split()[-1])
    finally:
        os.remove(rep)


def decoders(tool):
    return [
        ("ours", lambda f: [tool, f, "/dev/null"]),
        ("mpg123", lambda f: ["mpg123", "-q", "-s", f]),
        ("ffmpeg", lambda f: ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-threads", "1",
                              "-i", f, "-f", "null", "-"]),
    ]


def hashes(tool, streams):
    fd, raw = tempfile.mkstemp(suffix=".raw", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    os.close(fd)
    try:
        for name, path in streams:
            run([tool, path, raw])
            h = hashlib.sha256(open(raw, "rb").read()).hexdigest()
            print("%s  %s  %d bytes" % (h, name, os.path.getsize(raw)))
    finally:
        os.remove(raw)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=5, help="runs per decoder and stream (default 5)")
    ap.add_argument("--seconds", type=float, default=180, help="length of the material (default 180)")
    ap.add_argument("--tool", help="our decode tool (default: build/bench-decode/tools/decode, built as needed)")
    ap.add_argument("--keep", help="directory for the streams, kept and reused (default: a temporary one)")
    ap.add_argument("--only", action="append", help="streams whose name contains this (repeatable)")
    ap.add_argument("--hash", action="store_true", help="print the SHA-256 of our PCM per stream and stop")
    a = ap.parse_args()
    for prog in ("sox", "lame", "twolame", "mpg123", "ffmpeg"):
        if not shutil.which(prog):
            sys.exit("bench_decode: %s is not installed (bash scripts/setup.sh installs it)" % prog)
    tool = os.path.abspath(a.tool) if a.tool else build_tool()

    work = a.keep or tempfile.mkdtemp(prefix="naxo-bench-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    os.makedirs(work, exist_ok=True)
    try:
        streams = make_streams(work, a.seconds, a.only)
        if a.hash:
            hashes(tool, streams)
            return
        decs = decoders(tool)
        has_time = os.access("/usr/bin/time", os.X_OK)
        cpu = {(s, d): [] for s, _ in streams for d, _ in decs}
        rss = {(s, d): peak_kib(cmd(path)) if has_time else 0 for s, path in streams for d, cmd in decs}
        for r in range(a.runs):
            for name, path in streams:
                # Rotate the order so that no decoder always runs first (cold caches) or last.
                order = decs[r % len(decs):] + decs[:r % len(decs)]
                for d, cmd in order:
                    cpu[(name, d)].append(timed(cmd(path)))
            print("run %d of %d done" % (r + 1, a.runs), file=sys.stderr)

        def ratio(name, peer):
            return statistics.median(o / p for o, p in zip(cpu[(name, "ours")], cpu[(name, peer)]) if p > 0)

        print("CPU time (user+sys, median of %d runs, ms) and peak memory (max RSS under /usr/bin/time, MiB); %g s of audio per stream"
              % (a.runs, 4 * max(a.seconds / 4.0, 1.0)))
        print("%-20s %8s %8s %8s  %9s %9s  %6s %6s %6s" % ("stream", "ours", "mpg123", "ffmpeg", "/mpg123", "/ffmpeg",
                                                          "rss", "rss", "rss"))
        for name, _ in streams:
            med = [1000 * statistics.median(cpu[(name, d)]) for d, _ in decs]
            mem = [rss[(name, d)] / 1024.0 for d, _ in decs]
            print("%-20s %8.1f %8.1f %8.1f  %9.3f %9.3f  %6.1f %6.1f %6.1f"
                  % (name, med[0], med[1], med[2], ratio(name, "mpg123"), ratio(name, "ffmpeg"), *mem))
    finally:
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
