"""Finding the sweeps the sidecar served inside a recording, with the standard library only.

A sweep's start is found in two steps: the first short block whose level rises well above the
recording's noise gives its rough place, and the lag with the largest correlation against the
sweep's own samples around that place gives the exact sample. Correlating over the whole
recording would be exact too, but far too slow without a vector library."""

import functools
import math
import operator

from . import sweep


def dot(a, b):
    return sum(map(operator.mul, a, b))


def block_levels(samples, start, stop, block):
    """RMS of each whole block of `block` samples from start to stop (clipped to the recording)."""
    view = memoryview(samples)
    start = max(0, start)
    stop = min(len(samples), stop)
    levels = []
    for at in range(start, stop - block + 1, block):
        part = view[at:at + block]
        levels.append(math.sqrt(dot(part, part) / block))
    return levels


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))] if ordered else 0.0


def first_block_above(levels, threshold):
    return next((i for i, level in enumerate(levels) if level > threshold), None)


def best_lag(samples, template, low, high):
    """The lag in [low, high] whose stretch of the recording correlates most (in magnitude) with
    the template, and that correlation normalised by the template's energy."""
    view = memoryview(samples)
    low = max(0, low)
    high = min(len(samples) - len(template), high)
    best, best_value = None, 0.0
    for lag in range(low, high + 1):
        value = abs(dot(view[lag:lag + len(template)], template))
        if best is None or value > best_value:
            best, best_value = lag, value
    energy = dot(template, template) or 1.0
    return best, best_value / energy


@functools.lru_cache(maxsize=8)
def sweep_head(duration_s, start_hz, end_hz, sample_rate, count):
    """The first `count` samples of the sweep the capture/sweep route serves for these values."""
    full = sweep.exponential_sweep(min(duration_s, count / sample_rate), start_hz,
                                   start_hz * (end_hz / start_hz) ** (min(1.0, count / sample_rate / duration_s)),
                                   sample_rate)
    return full if len(full) <= count else full[:count]


def find_sweep_start(samples, template, low, high, quiet, block=64):
    """The start of `template` between low and high (rough place by level, then by
    correlation), or None when nothing there rises to twice the `quiet` block level."""
    levels = block_levels(samples, low, high, block)
    if not levels:
        return None
    loud = max(levels)
    if loud <= 0.0 or loud < 2.0 * quiet:
        return None
    rough = first_block_above(levels, quiet + 0.25 * (loud - quiet))
    rough_at = low + rough * block
    # The sweep starts inside the first loud block or, when it starts near a block's end, the
    # block before it; a few blocks either side leave room for noise.
    lag, _ = best_lag(samples, template, rough_at - 3 * block, rough_at + 2 * block)
    return lag
