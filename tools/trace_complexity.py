#!/usr/bin/env python3
"""Places a packet trace on the locality map: its temporal and its
non-temporal complexity, measured by compressing it.

  tools/trace_complexity.py [--seed S] [--json] TRACE

Each packet's five header numbers (source and destination address, source
and destination port, protocol) are one symbol, and a sequence of symbols is
written one symbol a line; C(x) is the LZMA-compressed size of that text.

  temporal     = C(trace) / C(the same lines shuffled)
  non-temporal = C(shuffled) / C(a uniform sequence of the same length drawn
                 from the trace's distinct symbols)

1 means no structure of that kind, lower means more: a trace whose packets
come in bursts or repeat in a pattern has a low temporal complexity, one
whose packets fall on a few popular headers a low non-temporal complexity.
The shuffle and the uniform draw come from one random stream seeded with
--seed (default 1), so a trace and a seed always give the same figures.
A trace with nearly as many distinct headers as packets reads above 1 for
non-temporal: the uniform draw then leaves out many of its headers, and so
has fewer to spell out than the trace itself.

TRACE is a trace as splaycls reads it: seven unsigned decimal numbers per
packet, white-space separated; an incomplete last group is dropped. Prints
the trace's packets and distinct symbols and both complexities, or with
--json one object: packets, distinct, temporal, non_temporal. A trace that
cannot be read, holds a bad token or no packet exits with status 1 and a
message naming the file (and the packet and token). Python 3.7 or later,
standard library only.
"""

import argparse
import json
import lzma
import random
import sys

NUMBERS_PER_PACKET = 7
SYMBOL_NUMBERS = 5
# The largest value of each of the five numbers of a symbol, as splaycls
# checks them: addresses, ports, protocol.
SYMBOL_LIMITS = (2**32 - 1, 2**32 - 1, 65535, 65535, 255)
# The whole sequence fits in the compressor's window up to this size, so a
# repeat is found however far back its first occurrence lies; beyond it the
# window stays here, which keeps the compressor's memory near 700 MB.
LARGEST_WINDOW = 64 * 1024 * 1024
SMALLEST_WINDOW = 4096


class TraceError(Exception):
    pass


def read_symbols(path):
    """The trace's packets as tuples of their five header numbers."""
    try:
        with open(path, "rb") as f:
            tokens = f.read().split()
    except OSError as e:
        raise TraceError(f"{path}: cannot be read: {e.strerror}") from None
    symbols = []
    whole = len(tokens) - len(tokens) % NUMBERS_PER_PACKET
    for start in range(0, whole, NUMBERS_PER_PACKET):
        packet = start // NUMBERS_PER_PACKET + 1
        numbers = []
        for i, token in enumerate(tokens[start : start + NUMBERS_PER_PACKET]):
            limit = SYMBOL_LIMITS[i] if i < SYMBOL_NUMBERS else 2**32 - 1
            if not token.isdigit() or len(token) > 64 or int(token) > limit:
                shown = token[:64].decode("latin-1")
                raise TraceError(
                    f'{path}: packet {packet}, number {i + 1}: bad token "{shown}": '
                    f"expected decimal digits, at most {limit}"
                )
            numbers.append(int(token))
        symbols.append(tuple(numbers[:SYMBOL_NUMBERS]))
    if not symbols:
        raise TraceError(f"{path}: no packet")
    return symbols


def compressed_size(lines):
    """C(x): the LZMA-compressed size in bytes of the lines, one symbol a line."""
    text = "".join(lines).encode("ascii")
    window = min(max(len(text), SMALLEST_WINDOW), LARGEST_WINDOW)
    filters = [{"id": lzma.FILTER_LZMA2, "preset": 6, "dict_size": window}]
    return len(lzma.compress(text, format=lzma.FORMAT_RAW, filters=filters))


def complexity(symbols, seed):
    """The trace's packets, distinct symbols, temporal and non-temporal complexity."""
    rng = random.Random(seed)
    lines = ["\t".join(map(str, s)) + "\n" for s in symbols]
    shuffled = lines[:]
    rng.shuffle(shuffled)
    distinct = sorted(set(lines))
    uniform = [distinct[rng.randrange(len(distinct))] for _ in lines]
    trace_size = compressed_size(lines)
    shuffled_size = compressed_size(shuffled)
    uniform_size = compressed_size(uniform)
    return {
        "packets": len(lines),
        "distinct": len(distinct),
        "temporal": trace_size / shuffled_size,
        "non_temporal": shuffled_size / uniform_size,
    }


def main(argv):
    parser = argparse.ArgumentParser(
        description="The temporal and non-temporal complexity of a packet trace."
    )
    parser.add_argument("trace", metavar="TRACE", help="a trace file, seven numbers a packet")
    parser.add_argument(
        "--seed", type=int, default=1, help="seed of the shuffle and the uniform draw (default 1)"
    )
    parser.add_argument("--json", action="store_true", help="print one JSON object")
    args = parser.parse_args(argv)
    try:
        figures = complexity(read_symbols(args.trace), args.seed)
    except TraceError as e:
        print(f"trace_complexity.py: {e}", file=sys.stderr)
        return 1
    if args.json:
        print(json.dumps(figures))
    else:
        print(f"packets: {figures['packets']}")
        print(f"distinct: {figures['distinct']}")
        print(f"temporal: {figures['temporal']:.4f}")
        print(f"non-temporal: {figures['non_temporal']:.4f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
