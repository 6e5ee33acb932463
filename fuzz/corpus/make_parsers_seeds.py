#!/usr/bin/env python3
"""Seeds of the parsers fuzz target: the first byte picks the reader (see fuzz/targets/parsers.cpp),
the rest is the start of one of the ffmpeg-made test streams."""
import os
import struct

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
fx = os.path.join(root, "tests", "fixtures", "parsers")
out = os.path.join(root, "fuzz", "corpus", "parsers")
os.makedirs(out, exist_ok=True)


def head(name, n):
    with open(os.path.join(fx, name), "rb") as f:
        return f.read(n)


aes3 = b"".join(struct.pack(">HH", 40, 0) + bytes(range(40)) for _ in range(4))
wav = b"RIFF" + struct.pack("<I", 100) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 2, 48000, 192000, 4, 16)
wav += b"LIST" + struct.pack("<I", 4) + b"abcd" + b"data" + struct.pack("<I", 64) + bytes(64)
seeds = {
    0: head("ps_mpeg2.mpg", 6144), 1: head("ps_private.mpg", 6144), 2: aes3, 3: head("es_audio.mp2", 2048),
    4: wav, 5: head("es_mpeg2.m2v", 4096), 6: head("es_mpeg4.m4v", 4096), 7: head("es_h264.h264", 4096),
    8: head("es_h261.h261", 3072), 9: head("es_h263.h263", 3072), 10: head("es_audio.mp3", 2048),
    11: head("es_audio.ac3", 2048), 12: head("es_audio.aac", 2048), 15: head("ps_mpeg1.mpg", 4096),
    17: head("es_h264.h264", 64), 18: head("es_mpeg2.m2v", 96), 19: head("es_mpeg4.m4v", 96),
}
for k, v in seeds.items():
    with open(os.path.join(out, "seed_%02d" % k), "wb") as f:
        f.write(bytes([k]) + v)

# The first video PES of the transport stream (unbounded PES_packet_length), for the PES parser.
ts = head("ts_pes.ts", 1 << 20)
pes = b""
for i in range(0, len(ts) - 187, 188):
    p = ts[i:i + 188]
    if ((p[1] & 0x1F) << 8 | p[2]) != 0x101 or not p[3] & 0x10:
        continue
    off = 4 + (1 + p[4] if p[3] & 0x20 else 0)
    if p[1] & 0x40 and pes:
        break
    pes += p[off:]
with open(os.path.join(out, "seed_01_ts_video"), "wb") as f:
    f.write(bytes([1]) + pes[:8192])
