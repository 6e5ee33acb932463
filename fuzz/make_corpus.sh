#!/usr/bin/env bash
# Writes the committed seed corpora: corpus/codec/ (the first frames of the sweep's fixtures of
# every layer and version, a free-format stream, multichannel Layer II (written by the robustness
# tests, see below), LPCM of each depth and AES3 of each sample size,
# each behind the five control bytes of codec_input.h) and corpus/huffman/ (every Layer III code
# list and some random prefix codes over bits taken from a Layer III stream).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
python3 - "$root" <<'PY'
import glob, os, random, sys
root = sys.argv[1]
codec = f"{root}/fuzz/corpus/codec"
huff = f"{root}/fuzz/corpus/huffman"
for d in (codec, huff):
    os.makedirs(d, exist_ok=True)
    for f in glob.glob(f"{d}/*"):
        # The multichannel seeds come from the test-side writer: NAXO_WRITE_FUZZ_SEEDS=fuzz/corpus/codec
        # robustness_tests --gtest_filter=Multichannel.WriteFuzzSeeds
        if not os.path.basename(f).startswith("l2_v1_48k_mc-"):
            os.remove(f)
rnd = random.Random(7)

def put(d, name, data):
    open(f"{d}/{name}", "wb").write(bytes(data))

streams = sorted(glob.glob(f"{root}/tests/robustness/fixtures/*.mp[123]"))
streams.append(f"{root}/tests/fixtures/mp3dec/l2_48k_free.mp2")
for i, path in enumerate(streams):
    data = open(path, "rb").read()[:2400]
    base = os.path.basename(path).split(".")[0]
    # Whole input at once, random pieces, single bytes with a one-frame output.
    put(codec, f"{base}-whole", [0, 0, 0x00, i, 0] + list(data))
    put(codec, f"{base}-chunks", [0, 0x40, 0x04 | 0x40, i, 0] + list(data))
    put(codec, f"{base}-bytes", [0, 0, 0x01 | 0x08, i, 0] + list(data[:900]))
# Declared MPEG types with a mismatching stream, and header data at Init.
put(codec, "declared-l3-header", [6, 0, 0x80 | 0x03, 9, 0] + list(open(streams[-2], "rb").read()[:1200]))

# LPCM (16/24/32-bit, float) and AES3 (16/20/24-bit): 10 to 30 ms of noise at 8 or 48 kHz.
def packed(kind, channels, rate_index, rate, ms, bytes_per_frame):
    n = int(rate * ms / 1000) * bytes_per_frame
    return [kind, (channels - 1) | (rate_index << 3), 0x02, kind, 0] + [rnd.randrange(256) for _ in range(n)]
put(codec, "lpcm16-stereo-48k", packed(7, 2, 6, 48000, 12, 4))
put(codec, "lpcm24-6ch-8k", packed(8, 6, 0, 8000, 25, 18))
put(codec, "lpcm32-mono-8k", packed(9, 1, 0, 8000, 30, 4))
put(codec, "lpcmfloat-stereo-8k", packed(10, 2, 0, 8000, 20, 8))
put(codec, "lpcm20-stereo-8k", packed(14, 2, 0, 8000, 20, 5))
put(codec, "aes3-16-stereo-8k", packed(11, 2, 0, 8000, 25, 5))
put(codec, "aes3-20-stereo-8k", packed(12, 2, 0, 8000, 25, 6))
put(codec, "aes3-24-8ch-8k", packed(13, 8, 0, 8000, 20, 28))

# Huffman: the 17 Layer III lists with their own lookup widths over Layer III main-data bytes,
# and canonical and raw random codes.
l3 = open(f"{root}/tests/robustness/fixtures/l3_v1_44k_joint.mp3", "rb").read()
for t in range(17):
    bits = l3[40 + 37 * t: 40 + 37 * t + 300]
    put(huff, f"layer3-list{t:02d}", [t, 0x80, 1 + 7 * t, t * 8 + (t & 7)] + list(bits))
    put(huff, f"layer3-list{t:02d}-pairs", [t, 0x15, 0x80 | 31, (t % 14) << 3] + list(bits[:120]))
for k in range(6):
    code = [rnd.randrange(256) for _ in range(1 + 3 * 40)]
    put(huff, f"canonical-{k}", [0x80 | (4 + 5 * k), 0x26 + k, 11 * k, k] + code + [rnd.randrange(256) for _ in range(200)])
for k in range(3):
    code = [rnd.randrange(256) for _ in range(1 + 7 * 12)]
    put(huff, f"raw-{k}", [0xC0, 0x3A, 5, k] + code + [rnd.randrange(256) for _ in range(100)])
PY
du -sh "$root/fuzz/corpus/codec" "$root/fuzz/corpus/huffman"
ls "$root/fuzz/corpus/codec" | wc -l
