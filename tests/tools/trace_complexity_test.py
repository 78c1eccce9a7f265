#!/usr/bin/env python3
"""tools/trace_complexity.py on traces whose place on the locality map is
known: a constant trace, uniform random traces, a shuffled bursty trace, a
periodic trace against bounds worked out below, a skewed one; its output
forms and its refusals; and, when the generator is given, its burst presets.

  trace_complexity_test.py SOURCE_DIR [GENERATOR]
"""

import json
import math
import os
import random
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..")
GENERATOR = sys.argv[2] if len(sys.argv) > 2 else None
SCRIPT = os.path.join(SOURCE_DIR, "tools", "trace_complexity.py")


def trace_text(symbols):
    """A trace file's text: each five-number symbol with the two extra numbers."""
    return "".join("\t".join(map(str, s)) + "\t0\t0\n" for s in symbols)


def symbol(k):
    return (167772160 + k * 7919, 3232235777, 1024 + k, 80, 6)


class TraceComplexity(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def write(self, text, name="trace"):
        path = os.path.join(self.dir.name, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def run_tool(self, *args):
        return subprocess.run(
            [sys.executable, SCRIPT, *args], capture_output=True, text=True, timeout=600
        )

    def figures(self, symbols, *options):
        done = self.run_tool("--json", *options, self.write(trace_text(symbols)))
        self.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout)

    def test_constant_trace_has_no_structure_to_find(self):
        # The shuffle and the uniform draw give back the trace itself.
        got = self.figures([symbol(3)] * 5000)
        want = {"packets": 5000, "distinct": 1, "temporal": 1.0, "non_temporal": 1.0}
        self.assertEqual(got, want)

    def test_uniform_random_traces_sit_at_one_one(self):
        for distinct, seed in ((16, 1), (1000, 2), (5000, 3)):
            with self.subTest(distinct=distinct):
                rng = random.Random(seed)
                got = self.figures([symbol(rng.randrange(distinct)) for _ in range(20000)])
                self.assertAlmostEqual(got["temporal"], 1.0, delta=0.05)
                self.assertAlmostEqual(got["non_temporal"], 1.0, delta=0.05)

    def test_shuffling_a_bursty_trace_takes_its_temporal_structure_away(self):
        rng = random.Random(4)
        bursty = []
        while len(bursty) < 20000:
            bursty += [symbol(rng.randrange(500))] * (1 + rng.randrange(16))
        self.assertLess(self.figures(bursty)["temporal"], 0.5)
        rng.shuffle(bursty)
        got = self.figures(bursty)
        self.assertAlmostEqual(got["temporal"], 1.0, delta=0.05)

    def test_periodic_trace_within_its_bounds(self):
        # P distinct symbols in a fixed order, repeated R times: N = P * R.
        period, repeats = 64, 400
        symbols = [symbol(k) for k in range(period)] * repeats
        n = len(symbols)
        line_bytes = len(trace_text(symbols[:1])) - len("\t0\t0")  # as the tool writes a symbol
        # Any lossless code of a random arrangement of the multiset (R copies
        # of each of P symbols) takes fewer than log2(N! / R!^P) - 64 bits
        # with a chance below 2^-64, so that bounds C(shuffled) from below.
        arrangements = math.lgamma(n + 1) - period * math.lgamma(repeats + 1)
        shuffled_least = (arrangements / math.log(2) - 64) / 8
        # LZMA stores the first period at worst as it is, and every later
        # stretch as a repeat of the text one period back, a match of at most
        # 273 bytes that costs far less than 2 bytes once the coder has seen
        # a few: C(trace) is at most one period, 2 bytes per 273 and 64 more.
        trace_most = period * line_bytes + 2 * n * line_bytes / 273 + 64
        got = self.figures(symbols)
        self.assertEqual((got["packets"], got["distinct"]), (n, period))
        self.assertLess(got["temporal"], trace_most / shuffled_least)  # about 0.22
        self.assertGreater(got["temporal"], 0)
        # Shuffled, the trace is as hard to compress as a uniform draw from
        # the same symbols: both cost about log2(P) bits a packet.
        self.assertAlmostEqual(got["non_temporal"], 1.0, delta=0.1)

    def test_a_few_popular_headers_lower_the_non_temporal_complexity(self):
        # 90% on one header, the rest spread over 99: about 1.13 bits a
        # packet against log2(100) = 6.6 for the uniform draw.
        rng = random.Random(5)
        skewed = [
            symbol(0) if rng.random() < 0.9 else symbol(1 + rng.randrange(99)) for _ in range(20000)
        ]
        got = self.figures(skewed)
        self.assertLess(got["non_temporal"], 0.4)
        self.assertAlmostEqual(got["temporal"], 1.0, delta=0.1)

    def test_text_output_seed_and_the_dropped_incomplete_group(self):
        rng = random.Random(6)
        text = trace_text([symbol(rng.randrange(50)) for _ in range(3000)])
        path = self.write(text + "1 2 3\n")  # an incomplete last group is dropped
        first = self.run_tool(path)
        self.assertEqual(first.returncode, 0, first.stderr)
        lines = first.stdout.splitlines()
        labels = [line.split(":")[0] for line in lines]
        self.assertEqual(labels, ["packets", "distinct", "temporal", "non-temporal"])
        self.assertEqual(lines[:2], ["packets: 3000", "distinct: 50"])
        self.assertEqual(self.run_tool("--seed", "1", path).stdout, first.stdout)
        other = json.loads(self.run_tool("--json", "--seed", "9", path).stdout)
        self.assertNotEqual(other, json.loads(self.run_tool("--json", path).stdout))
        self.assertAlmostEqual(other["temporal"], 1.0, delta=0.05)

    def test_refusals_name_the_file_and_the_token(self):
        good = "1 2 3 4 6 0 0\n"
        cases = [
            ("a letter", good + "1 2 x 4 6 0 0\n", "packet 2, number 3: bad token \"x\""),
            ("a port past 65535", good + "1 2 65536 4 6 0 0\n", "packet 2, number 3"),
            ("a protocol past 255", "1 2 3 4 256 0 0\n", "packet 1, number 5"),
            ("a sign", "1 2 3 4 6 -1 0\n", "packet 1, number 6"),
            ("no packet", "1 2 3\n", "no packet"),
        ]
        for what, text, message in cases:
            with self.subTest(what):
                path = self.write(text)
                done = self.run_tool(path)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stdout, "")
                self.assertIn(path + ": " + message, done.stderr)
        missing = self.run_tool(os.path.join(self.dir.name, "absent"))
        self.assertEqual(missing.returncode, 1)
        self.assertIn("absent: cannot be read", missing.stderr)

    @unittest.skipUnless(GENERATOR, "no generator given")
    def test_the_generator_burst_presets_on_the_map(self):
        for locality, low, high in (("steady", 0, 0.5), ("none", 0.9, 1.1)):
            with self.subTest(locality):
                out = os.path.join(self.dir.name, locality)
                subprocess.run(
                    [GENERATOR, "--locality", locality, "--packets", "50000", "--out", out],
                    check=True, capture_output=True,
                )
                done = self.run_tool("--json", os.path.join(out, "MyFilters_trace.txt"))
                self.assertEqual(done.returncode, 0, done.stderr)
                temporal = json.loads(done.stdout)["temporal"]
                self.assertTrue(low <= temporal < high, f"temporal {temporal}")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
