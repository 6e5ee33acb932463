#!/usr/bin/env python3
"""Whole-stream decoding speed of our decode tool beside mpg123 and ffmpeg.

Makes a few minutes of each of three kinds of material (synth: tones, noise, chirps and their mix,
made with sox; speech: two espeak-ng voices reading plain text; music: tracker modules of Debian's
pingus-data rendered by ffmpeg), encodes each with lame (Layer III) and twolame (Layer II) at several
rates and modes, then decodes every stream with each decoder several times, interleaved, and prints
the CPU time (user + sys) of each decoder per stream, our ratio to each peer (the median of the
ratios of adjacent runs, which keeps a noisy shared machine from biasing one side) and the peak
memory (max RSS). Last, bench/bench_payloads of the tool's tree gives the multichannel extension
(3/2 + LFE) in six-channel sample frames per second and LPCM/AES3 conversion in bytes per second.

  python3 scripts/bench_decode.py [--runs N] [--seconds S] [--tool PATH] [--keep DIR] [--only SUBSTR]
                                  [--material synth|speech|music] [--cpu auto] [--pin CPU | --no-pin]
  python3 scripts/bench_decode.py --hash [--tool PATH] [--keep DIR]   # SHA-256 of our PCM per stream
"""
import argparse
import hashlib
import json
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


# The kinds of material; each gets every stream of STREAMS.
MATERIALS = ("synth", "speech", "music")
MUSIC_DIR = "/usr/share/games/pingus/data/music"   # tracker modules (Debian's pingus-data)
SPEECH_TEXT = "/usr/share/common-licenses/GPL-3"  # plain English text (base-files)


def synth_master(work, seconds, master):
    """Four equal segments: tones, noise, chirps and the three at once."""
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
    run(["sox", "-q", "-V1"] + parts + [mix, master, "trim", "0", str(4 * seg)])
    for path in parts + [mix]:
        os.remove(path)


def speech_master(work, seconds, master):
    """Two synthetic voices reading plain text in turns, panned apart as in a dialogue."""
    words = open(SPEECH_TEXT, errors="replace").read().split()
    need = int(seconds * 3.2) + 50  # espeak-ng speaks about 175 words a minute
    voices = []
    for i, voice in enumerate(("en-gb", "en-us+f3")):
        text = os.path.join(work, "speech%d.txt" % i)
        open(text, "w").write(" ".join(words[i * need % len(words):][:need]))
        raw = os.path.join(work, "speech%d-raw.wav" % i)
        run(["espeak-ng", "-v", voice, "-s", "170", "-f", text, "-w", raw], stdout=subprocess.DEVNULL)
        wav = os.path.join(work, "speech%d.wav" % i)
        run(["sox", "-q", "-V1", raw, "-r", "48000", "-b", "16", wav, "rate", "-h", "trim", "0", str(seconds)])
        voices.append(wav)
        os.remove(text)
        os.remove(raw)
    # Voice 0 mostly left, voice 1 mostly right, each heard on the other side too.
    run(["sox", "-q", "-V1", "-M", voices[0], voices[1], master, "remix", "1v0.8,2v0.3", "1v0.3,2v0.8",
         "pad", "0", str(seconds), "trim", "0", str(seconds)])
    for path in voices:
        os.remove(path)


def music_master(work, seconds, master):
    """Tracker modules (sampled instruments) rendered by ffmpeg, one after the other."""
    parts, total = [], 0.0
    for name in sorted(os.listdir(MUSIC_DIR)):
        if total >= seconds:
            break
        path = os.path.join(work, "music%d.wav" % len(parts))
        take = min(60.0, seconds - total)
        run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", os.path.join(MUSIC_DIR, name),
             "-t", str(take), "-ar", "48000", "-ac", "2", "-sample_fmt", "s16", "-y", path])
        got = float(subprocess.run(["soxi", "-D", path], check=True, capture_output=True, text=True).stdout)
        if got < 1.0:
            os.remove(path)
            continue
        parts.append(path)
        total += got
    run(["sox", "-q", "-V1"] + parts + [master, "pad", "0", str(seconds), "trim", "0", str(seconds)])
    for path in parts:
        os.remove(path)


def make_material(work, seconds, material):
    """A 48 kHz stereo master of the material, then the rates and channel counts the streams use."""
    master = os.path.join(work, "master-48000-2.wav")
    {"synth": synth_master, "speech": speech_master, "music": music_master}[material](work, seconds, master)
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


def stream_path(work, material, name):
    # The synthetic material keeps the names streams had before there were several materials.
    prefix = "" if material == "synth" else material + "-"
    return os.path.join(work, prefix + name + (".mp2" if name.startswith("l2") else ".mp3"))


def make_streams(work, seconds, only, materials):
    """(material, name, path) of every wanted stream, encoded when missing or of another length."""
    wanted = [s for s in STREAMS if not only or any(o in s[0] for o in only)]
    out = []
    for material in materials:
        stamp = os.path.join(work, "seconds" if material == "synth" else "seconds-" + material)
        paths = [stream_path(work, material, s[0]) for s in wanted]
        fresh = os.path.exists(stamp) and open(stamp).read().strip() == str(seconds)
        if not (fresh and all(os.path.exists(p) for p in paths)):
            made = make_material(work, seconds, material)
            procs = [subprocess.Popen(enc + [made[key], path]) for (_, enc, key), path in zip(wanted, paths)]
            for p in procs:
                if p.wait() != 0:
                    sys.exit("bench_decode: an encoder failed")
            for path in made.values():
                os.remove(path)
            with open(stamp, "w") as f:
                f.write(str(seconds))
        out += [(material, s[0], p) for s, p in zip(wanted, paths)]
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
        run(["cmake", "--build", bdir, "--target", "decode", "bench_payloads", "-j%d" % min(8, os.cpu_count() or 1)],
            stdout=log, stderr=log)
    return tool


def payload_rates(tool):
    """The multichannel stream and the LPCM/AES3 conversions (bench/bench_payloads beside the tool's
    tree): (name, counter, rate) per benchmark, or None when the program is not built."""
    prog = os.path.join(os.path.dirname(os.path.dirname(tool)), "bench", "bench_payloads")
    if not os.access(prog, os.X_OK):
        return None
    out = subprocess.run([prog, "--benchmark_format=json", "--benchmark_repetitions=5",
                          "--benchmark_report_aggregates_only=true"], check=True, capture_output=True, text=True).stdout
    rows = []
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        for counter in ("sample_frames_per_s", "bytes_per_s"):
            if counter in b:
                rows.append((b["run_name"], counter, b[counter]))
    return rows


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


def decoders(tool, cpu):
    return [
        ("ours", lambda f: [tool] + cpu + [f, "/dev/null"]),
        ("mpg123", lambda f: ["mpg123", "-q", "-s", f]),
        ("ffmpeg", lambda f: ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-threads", "1",
                              "-i", f, "-f", "null", "-"]),
    ]


def hashes(tool, cpu, streams):
    fd, raw = tempfile.mkstemp(suffix=".raw", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    os.close(fd)
    try:
        for material, name, path in streams:
            run([tool] + cpu + [path, raw])
            h = hashlib.sha256(open(raw, "rb").read()).hexdigest()
            print("%s  %s  %s  %d bytes" % (h, material, name, os.path.getsize(raw)))
    finally:
        os.remove(raw)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=5, help="runs per decoder and stream (default 5)")
    ap.add_argument("--seconds", type=float, default=180, help="length of the material (default 180)")
    ap.add_argument("--tool", help="our decode tool (default: build/bench-decode/tools/decode, built as needed)")
    ap.add_argument("--keep", help="directory for the streams, kept and reused (default: a temporary one)")
    ap.add_argument("--only", action="append", help="streams whose name contains this (repeatable)")
    ap.add_argument("--material", action="append", choices=MATERIALS,
                    help="material to encode (repeatable; default all: %s)" % ", ".join(MATERIALS))
    ap.add_argument("--hash", action="store_true", help="print the SHA-256 of our PCM per stream and stop")
    ap.add_argument("--cpu", choices=["auto"],
                    help="run our primitives' build that processor detection picks (default: the baseline build A, "
                         "the one the decoder runs)")
    ap.add_argument("--pin", type=int, help="processor every decoder run is pinned to (default: the last one this "
                                            "process may use)")
    ap.add_argument("--no-pin", action="store_true", help="let the scheduler move the decoders between processors")
    a = ap.parse_args()
    materials = a.material or list(MATERIALS)
    need = ["sox", "soxi", "lame", "twolame", "mpg123", "ffmpeg"] + (["espeak-ng"] if "speech" in materials else [])
    if "music" in materials and not os.path.isdir(MUSIC_DIR):
        sys.exit("bench_decode: %s is missing (bash scripts/setup.sh installs pingus-data)" % MUSIC_DIR)
    for prog in need:
        if not shutil.which(prog):
            sys.exit("bench_decode: %s is not installed (bash scripts/setup.sh installs it)" % prog)
    tool = os.path.abspath(a.tool) if a.tool else build_tool()
    cpu = ["--cpu", a.cpu] if a.cpu else []

    work = a.keep or tempfile.mkdtemp(prefix="naxo-bench-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    os.makedirs(work, exist_ok=True)
    try:
        streams = make_streams(work, a.seconds, a.only, materials)
        if a.hash:
            hashes(tool, cpu, streams)
            return
        decs = decoders(tool, cpu)
        # Every run on one processor: a run the scheduler moves, or starts on a busier or slower
        # core, costs its decoder up to a third more and swamps the differences measured here.
        pinned = None
        if not a.no_pin and hasattr(os, "sched_setaffinity"):
            pinned = a.pin if a.pin is not None else max(os.sched_getaffinity(0))
            os.sched_setaffinity(0, {pinned})
        has_time = os.access("/usr/bin/time", os.X_OK)
        cpu = {(s, d): [] for _, _, s in streams for d, _ in decs}
        rss = {(s, d): peak_kib(cmd(s)) if has_time else 0 for _, _, s in streams for d, cmd in decs}
        for r in range(a.runs):
            for _, _, path in streams:
                # Rotate the order so that no decoder always runs first (cold caches) or last.
                order = decs[r % len(decs):] + decs[:r % len(decs)]
                for d, cmd in order:
                    cpu[(path, d)].append(timed(cmd(path)))
            print("run %d of %d done" % (r + 1, a.runs), file=sys.stderr)

        def ratio(name, peer):
            return statistics.median(o / p for o, p in zip(cpu[(name, "ours")], cpu[(name, peer)]) if p > 0)

        print("CPU time (user+sys, median of %d runs, ms) and peak memory (max RSS under /usr/bin/time, MiB); %g s of audio per stream"
              % (a.runs, 4 * max(a.seconds / 4.0, 1.0)))
        print("ours: %s; %s" % ("the build processor detection picks (--cpu auto)" if a.cpu else "build A (SSE2), the one the decoder runs",
                               "every run on processor %d" % pinned if pinned is not None else "runs not pinned"))
        print("%-7s %-20s %8s %8s %8s  %9s %9s  %6s %6s %6s" % ("kind", "stream", "ours", "mpg123", "ffmpeg",
                                                                "/mpg123", "/ffmpeg", "rss", "rss", "rss"))
        for material, name, path in streams:
            med = [1000 * statistics.median(cpu[(path, d)]) for d, _ in decs]
            mem = [rss[(path, d)] / 1024.0 for d, _ in decs]
            print("%-7s %-20s %8.1f %8.1f %8.1f  %9.3f %9.3f  %6.1f %6.1f %6.1f"
                  % (material, name, med[0], med[1], med[2], ratio(path, "mpg123"), ratio(path, "ffmpeg"), *mem))
        rates = payload_rates(tool)
        if rates is None:
            print("(bench/bench_payloads is not built beside the tool: no multichannel and LPCM/AES3 figures)")
        else:
            print("\nOther paths (bench_payloads, median of 5 repetitions; 48 kHz; LPCM type 2, AES3 type 5):")
            for name, counter, rate in rates:
                unit = "six-channel sample frames/s" if counter == "sample_frames_per_s" else "input bytes/s"
                print("  %-36s %10.1f M %s" % (name, rate / 1e6, unit))
    finally:
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
