#!/usr/bin/python3
# compare_renders.py LINUX.wav WINDOWS.wav WHAT RATE: the Windows stage's
# comparison of one render on both systems (scripts/run_windows.sh). The
# 32-bit float samples are identical, or apart only in the last bits: the math
# functions come from the C runtime (Wine's msvcrt there, glibc here), so a
# filter whose coefficients follow a sweep may round differently. It prints
# how many samples differ, from when and by how much; more than 1e-6 fails.
import sys

import numpy as np


def samples(path):
    """The interleaved samples and the channel count of a float WAV file."""
    raw = open(path, "rb").read()
    fmt = raw.find(b"fmt ")
    channels = int.from_bytes(raw[fmt + 10:fmt + 12], "little")
    at = raw.find(b"data")
    size = int.from_bytes(raw[at + 4:at + 8], "little")
    return np.frombuffer(raw[at + 8:at + 8 + size], dtype=np.float32), channels


def main():
    (linux, channels), (windows, _) = samples(sys.argv[1]), samples(sys.argv[2])
    what, rate = sys.argv[3], int(sys.argv[4])
    if len(linux) != len(windows):
        sys.exit(f"{what}: {len(windows)} samples, the Linux render has {len(linux)}")
    apart = np.nonzero(linux != windows)[0]
    if len(apart) == 0:
        print(f"{what}: identical to the Linux render ({len(linux)} samples)")
        return 0
    worst = float(np.max(np.abs(linux - windows)))
    print(f"{what}: {len(apart)} of {len(linux)} samples differ, from {apart[0] / channels / rate:.3f} s, "
          f"by at most {worst:.3g} (peak {float(np.max(np.abs(linux))):.3g})")
    return 0 if worst <= 1e-6 else 1


if __name__ == "__main__":
    sys.exit(main())
