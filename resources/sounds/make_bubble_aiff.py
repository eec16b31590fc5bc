#!/usr/bin/env python3
"""Writes the expansion sound, a short rising "bloop", as an AIFF file or as a C++ array of the file's bytes.

The file's shape is fixed: 2 channels, 16 bits, 44,100 frames per second, 22,366 frames, 89,518 bytes in all.

    make_bubble_aiff.py --aiff OUT.aiff
    make_bubble_aiff.py --cpp OUT.cpp NAME
"""

import math
import struct
import sys

CHANNELS = 2
BITS = 16
RATE = 44100
FRAMES = 22366


def extended(value):
    """An IEEE 754 80-bit extended number, as AIFF writes the sample rate."""
    exponent = int(math.floor(math.log2(value)))
    mantissa = int(value * 2 ** (63 - exponent))
    return struct.pack(">HQ", exponent + 16383, mantissa)


def samples():
    # A sine sweeping up from 280 to 900 Hz with a quick attack and an exponential fade: a drop into water.
    phase = 0.0
    for n in range(FRAMES):
        t = n / RATE
        progress = n / FRAMES
        frequency = 280.0 + 620.0 * (1.0 - math.exp(-6.0 * progress))
        phase += 2.0 * math.pi * frequency / RATE
        attack = min(1.0, t / 0.006)
        release = math.exp(-7.0 * progress) * (1.0 - progress)
        value = int(round(0.45 * 32767 * attack * release * math.sin(phase)))
        yield value


def aiff():
    frames = b"".join(struct.pack(">hh", v, v) for v in samples())
    common = struct.pack(">hIh", CHANNELS, FRAMES, BITS) + extended(RATE)
    sound = struct.pack(">II", 0, 0) + frames
    body = b"AIFF" + b"COMM" + struct.pack(">I", len(common)) + common + b"SSND" + struct.pack(">I", len(sound)) + sound
    data = b"FORM" + struct.pack(">I", len(body)) + body
    assert len(data) == 89518, len(data)
    return data


def main(argv):
    data = aiff()
    if len(argv) == 3 and argv[1] == "--aiff":
        with open(argv[2], "wb") as out:
            out.write(data)
    elif len(argv) == 4 and argv[1] == "--cpp":
        lines = [",".join(str(b) for b in data[i:i + 40]) + "," for i in range(0, len(data), 40)]
        with open(argv[2], "w") as out:
            out.write("// Written by resources/sounds/make_bubble_aiff.py.\n#include <cstddef>\n\n")
            out.write("extern const unsigned char %s[] = {\n%s\n};\n" % (argv[3], "\n".join(lines)))
            out.write("extern const std::size_t %sLength = sizeof %s;\n" % (argv[3], argv[3]))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
