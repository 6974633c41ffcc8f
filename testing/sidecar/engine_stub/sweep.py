"""The measurement sweep: an exponential sine sweep as a 48 kHz mono 32-bit float WAV file."""

import array
import functools
import math
import struct
import sys

SAMPLE_RATE = 48000
AMPLITUDE = 0.5
MAX_DURATION_S = 60.0
MAX_HZ = SAMPLE_RATE / 2


class BadSweepQuery(ValueError):
    pass


def parse_query(params):
    """Reads duration_s, start_hz and end_hz from a parsed query (name -> list of texts)."""
    values = {}
    for name in ("duration_s", "start_hz", "end_hz"):
        texts = params.get(name)
        if not texts or len(texts) != 1:
            raise BadSweepQuery(f"{name} must be given once")
        try:
            value = float(texts[0])
        except ValueError:
            raise BadSweepQuery(f"{name} is not a number: {texts[0]!r}") from None
        if not math.isfinite(value):
            raise BadSweepQuery(f"{name} is not finite")
        values[name] = value
    duration, start, end = values["duration_s"], values["start_hz"], values["end_hz"]
    if not 0 < duration <= MAX_DURATION_S:
        raise BadSweepQuery(f"duration_s must be above 0 and at most {MAX_DURATION_S:g}")
    if not 0 < start < end <= MAX_HZ:
        raise BadSweepQuery(f"need 0 < start_hz < end_hz <= {MAX_HZ:g}")
    return duration, start, end


def exponential_sweep(duration_s, start_hz, end_hz, sample_rate=SAMPLE_RATE):
    """Samples of sin(2π f0 T/ln(f1/f0) · (e^{t/T · ln(f1/f0)} − 1)): the instantaneous
    frequency rises from start_hz to end_hz exponentially over duration_s. The same arguments
    always give the same samples, so the analysis can rebuild what it served."""
    count = max(1, round(duration_s * sample_rate))
    rate = math.log(end_hz / start_hz)
    scale = 2 * math.pi * start_hz * duration_s / rate
    samples = array.array("f", bytes(4 * count))
    step = 1.0 / sample_rate
    for n in range(count):
        t = n * step
        samples[n] = AMPLITUDE * math.sin(scale * (math.exp(t / duration_s * rate) - 1.0))
    return samples


@functools.lru_cache(maxsize=4)
def sweep_wav(duration_s, start_hz, end_hz):
    """The served file; a 25 s sweep takes a while to compute and every position asks for it."""
    return float_wav(exponential_sweep(duration_s, start_hz, end_hz))


def float_wav(samples):
    """A RIFF/WAVE file, format 3 (IEEE float), one channel, little-endian samples."""
    if sys.byteorder != "little":
        samples = array.array("f", samples)
        samples.byteswap()
    data = samples.tobytes()
    fmt = struct.pack("<HHIIHHH", 3, 1, SAMPLE_RATE, SAMPLE_RATE * 4, 4, 32, 0)
    # Non-PCM formats carry a fact chunk with the frame count.
    fact = struct.pack("<I", len(samples))
    body = (
        b"WAVE"
        + b"fmt " + struct.pack("<I", len(fmt)) + fmt
        + b"fact" + struct.pack("<I", len(fact)) + fact
        + b"data" + struct.pack("<I", len(data)) + data
    )
    return b"RIFF" + struct.pack("<I", len(body)) + body
