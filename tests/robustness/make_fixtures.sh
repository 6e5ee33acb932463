#!/usr/bin/env bash
# Writes the sweep's streams into fixtures/ with the PCM mpg123 decodes each of them to (.pcm,
# interleaved 16-bit little-endian): lame makes the Layer III streams, twolame the Layer II ones
# (MPEG-2.5 by relabelling MPEG-2 frames at half the rate and half the bit rate, which keeps their
# length and syntax), and the writer below the Layer I ones (no Debian encoder writes Layer I).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$here/fixtures
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
tone() {  # rate channels seconds file
  sox -n -r "$1" -c "$2" -b 16 "$4" synth "$3" sine 330 sine 710 gain -6
}

python3 - "$out" <<'PY'
import random, sys
out = sys.argv[1]
L1 = {1: [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
      2: [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256]}
RATES = {1: [44100, 48000, 32000], 2: [22050, 24000, 16000], 25: [11025, 12000, 8000]}

class Bits:
    def __init__(self): self.bits = []
    def put(self, v, n): self.bits += [(v >> (n - 1 - i)) & 1 for i in range(n)]

def crc16(bits):
    crc = 0xFFFF
    for b in bits:
        top = (crc >> 15) & 1
        crc = (crc << 1) & 0xFFFF
        if top ^ b: crc ^= 0x8005
    return crc

def layer1(name, version, sf, br, mode, ext, crc, frames, seed):
    rnd = random.Random(seed)
    rate = RATES[version][sf]
    length = (12 * L1[1 if version == 1 else 2][br] * 1000 // rate) * 4
    ch = 1 if mode == 3 else 2
    bound = 4 * ext + 4 if mode == 1 else 32
    data = bytearray()
    for _ in range(frames):
        h = Bits()
        h.put(0x7FF, 11); h.put({1: 3, 2: 2, 25: 0}[version], 2); h.put(3, 2); h.put(0 if crc else 1, 1)
        h.put(br, 4); h.put(sf, 2); h.put(0, 1); h.put(0, 1); h.put(mode, 2); h.put(ext, 2); h.put(0, 4)
        budget = length * 8 - 32 - (16 if crc else 0)
        alloc = [[0] * 32 for _ in range(ch)]
        used = (bound * ch + (32 - bound)) * 4
        for sb in range(32):
            for c in range(ch if sb < bound else 1):
                a = rnd.randint(1, 14) if sb < 20 else 0
                cost = 12 * (a + 1) * (1 if sb < bound else ch) + 6 * (1 if sb < bound else ch)
                if a and used + cost <= budget:
                    alloc[c][sb] = a
                    used += cost
            if sb >= bound:
                alloc[1][sb] = alloc[0][sb]
        a_bits = Bits()
        for sb in range(32):
            for c in range(ch if sb < bound else 1):
                a_bits.put(alloc[c][sb], 4)
        body = Bits()
        for sb in range(32):
            for c in range(ch):
                if alloc[c][sb]:
                    body.put(rnd.randint(8 + sb // 2, 62), 6)
        for s in range(12):
            for sb in range(32):
                for c in range(ch if sb < bound else 1):
                    nb = alloc[c][sb] + 1 if alloc[c][sb] else 0
                    if nb:
                        body.put(rnd.randint(0, (1 << nb) - 2), nb)
        bits = h.bits[:]
        if crc:
            bits += Bits().bits
            c16 = crc16(h.bits[16:] + a_bits.bits)
            t = Bits(); t.put(c16, 16); bits += t.bits
        bits += a_bits.bits + body.bits
        assert len(bits) <= length * 8
        bits += [0] * (length * 8 - len(bits))
        data += bytes(int(''.join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))
    open(f"{out}/{name}", "wb").write(data)

layer1("l1_v1_44k_stereo_crc.mp1", 1, 0, 6, 0, 0, True, 10, 1)
layer1("l1_v2_24k_mono.mp1", 2, 1, 4, 3, 0, False, 12, 2)
layer1("l1_v25_12k_joint.mp1", 25, 1, 4, 1, 2, True, 10, 3)
PY

tone 48000 2 0.15 "$tmp/48s.wav"
twolame --quiet -b 192 -m j -p "$tmp/48s.wav" "$out/l2_v1_48k_joint_crc.mp2"
tone 22050 1 0.4 "$tmp/22m.wav"
twolame --quiet -b 48 -m m "$tmp/22m.wav" "$out/l2_v2_22k_mono.mp2"
tone 16000 2 0.4 "$tmp/16s.wav"
twolame --quiet -b 64 -m s "$tmp/16s.wav" "$tmp/16s.mp2"
python3 - "$tmp/16s.mp2" "$out/l2_v25_8k_stereo.mp2" <<'PY'
import sys
d = bytearray(open(sys.argv[1], 'rb').read())
i = 0
while i + 4 <= len(d):
    assert d[i] == 0xFF and d[i + 1] & 0xF8 == 0xF0 and d[i + 2] >> 4 == 8, i
    length = 576 + ((d[i + 2] >> 1) & 1)
    d[i + 1] &= 0xE7                   # version bits 00: MPEG-2.5, 16 kHz -> 8 kHz
    d[i + 2] = (d[i + 2] & 0x0F) | 0x40  # 64 -> 32 kbit/s
    i += length
open(sys.argv[2], 'wb').write(d)
PY

tone 44100 2 0.2 "$tmp/44s.wav"
lame --quiet -t -b 128 -m j "$tmp/44s.wav" "$out/l3_v1_44k_joint.mp3"
tone 32000 1 0.3 "$tmp/32m.wav"
lame --quiet -t -p -b 64 -m m "$tmp/32m.wav" "$out/l3_v1_32k_mono_crc.mp3"
tone 22050 2 0.3 "$tmp/22s.wav"
lame --quiet -t -p -b 48 -m s "$tmp/22s.wav" "$out/l3_v2_22k_stereo_crc.mp3"
tone 8000 1 0.6 "$tmp/8m.wav"
lame --quiet -t -b 16 -m m "$tmp/8m.wav" "$out/l3_v25_8k_mono.mp3"
tone 11025 2 0.5 "$tmp/11s.wav"
lame --quiet -t -b 32 -m j "$tmp/11s.wav" "$out/l3_v25_11k_joint.mp3"

# Free format, for the splices: lame at 400 kbit/s (1306/1307-byte frames), twolame at 200 kbit/s
# and 48 kHz (600-byte frames: twolame pads no free-format frame, so only whole lengths decode).
tone 44100 2 0.9 "$tmp/44s9.wav"
lame --quiet -t --freeformat -b 400 -m j "$tmp/44s9.wav" "$out/ff_l3_v1_44k_400k_joint.mp3"
tone 48000 2 0.9 "$tmp/48s9.wav"
twolame --quiet --freeformat -b 200 -m s "$tmp/48s9.wav" "$out/ff_l2_v1_48k_200k_stereo.mp2"
# Streams of another layer, version or rate, 20 KB of which are spliced into them (no PCM needed).
tone 44100 2 1.0 "$tmp/44s10.wav"
twolame --quiet -b 192 -m j "$tmp/44s10.wav" "$out/other_l2_v1_44k_192k.mp2.bin"
tone 44100 2 1.4 "$tmp/44s14.wav"
lame --quiet -t -b 128 -m j "$tmp/44s14.wav" "$out/other_l3_v1_44k_128k.mp3.bin"
tone 22050 2 1.8 "$tmp/22s18.wav"
lame --quiet -t -b 96 -m j "$tmp/22s18.wav" "$out/other_l3_v2_22k_96k.mp3.bin"

for f in "$out"/*.mp[123]; do
  mpg123 -q -s "$f" >"$f.pcm"
done
ls -l "$out"
