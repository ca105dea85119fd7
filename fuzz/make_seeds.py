#!/usr/bin/env python3
"""Writes the seed inputs of the frame decoder fuzz target (small, hand-made frames
in the wire layout of runtime/src/wire_format.h) into corpus/runtime_frame_decoder/."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "runtime_frame_decoder")
MAGIC, VERSION = 0x46424C51, 1
HELLO, AUDIO, METADATA, KEEPALIVE = 1, 2, 3, 4


def header(kind, payload, sequence=0):
    return struct.pack("<IHHII", MAGIC, VERSION, kind, len(payload), sequence) + payload


def hello(role, name):
    return header(HELLO, struct.pack("<BBH", role, 0, len(name)) + name)


def audio(rate, channels, samples, metadata=b"", sequence=1):
    prefix = struct.pack("<iiiIqq", rate, channels, samples, len(metadata), 0, 0)
    body = b"".join(struct.pack("<f", (i % 17) / 16.0) for i in range(channels * samples))
    return header(AUDIO, prefix + metadata + body, sequence)


def metadata(text, sequence=2):
    return header(METADATA, struct.pack("<qI", 0, len(text)) + text, sequence)


SEEDS = {
    "hello_receiver": hello(2, b"Halvorsonic NDI Receiver"),
    "hello_sender": hello(1, b"HOST (sender)"),
    "keepalive": header(KEEPALIVE, b""),
    "audio_stereo": audio(48000, 2, 8),
    "audio_with_metadata": audio(44100, 1, 4, b"<frame n=\"1\"/>"),
    "metadata": metadata(b"<quelbar_test frame=\"0\"/>"),
    "stream": hello(1, b"H (s)") + audio(48000, 2, 4) + metadata(b"<m/>") + header(KEEPALIVE, b""),
    "negative_channels": audio(48000, 2, 4)[:20] + struct.pack("<i", -1) + audio(48000, 2, 4)[24:],
    "truncated_audio": audio(48000, 2, 16)[:40],
    "garbage": bytes((i * 37 + 11) & 0xFF for i in range(64)),
}

os.makedirs(OUT, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
print(f"wrote {len(SEEDS)} seeds to {OUT}")
