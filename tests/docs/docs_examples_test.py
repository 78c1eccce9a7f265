#!/usr/bin/env python3
"""Every example command of the README and of the pages under docs/, run as
written in a scratch copy of the checkout with ../shared beside it.

A fenced block names its kind: `sh` is a command block, anything else
(`text`, `python`, ...) is shown, never run.  A command block runs unless the
words right before it say it is a template ("a template: replace ...") or
that the examples test does not run it ("not run by the examples test", for
the set-up scripts that build and test the checkout itself).  A block that is
meant to fail says so before it: "expected to exit with status N".  Each
block runs with bash -e from the copy's top folder, in page order; none may
write outside runs/ nor change a file that the checkout or an earlier block
holds, so no example replaces another one's results, and whatever the
examples leave must be ignored by .gitignore.

    docs_examples_test.py SOURCE_DIR BUILD_DIR
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
BLOCK_TIMEOUT_S = 300
FENCE = re.compile(r"^( *)```(\S*)\s*$")
TEMPLATE = re.compile(r"\btemplate\b", re.IGNORECASE)
NOT_RUN = re.compile(r"not run by the examples test", re.IGNORECASE)
EXPECTED = re.compile(r"expected to exit with status (\d+)", re.IGNORECASE)
BINARIES = ["splaycls", "splaycls-gen", "splaycls-bench", "splaycls-scale"]


class Block:
    def __init__(self, page, line, kind, text, words):
        self.page, self.line, self.kind, self.text, self.words = page, line, kind, text, words

    def where(self):
        return f"{self.page}:{self.line}"


def blocks_of(path, name):
    """The fenced blocks of one page, each with the paragraph right before it."""
    lines = open(path, encoding="utf-8").read().split("\n")
    found, errors = [], []
    i = 0
    while i < len(lines):
        match = FENCE.match(lines[i])
        if not match:
            i += 1
            continue
        indent, kind = len(match.group(1)), match.group(2)
        end = i + 1
        while end < len(lines) and lines[end].strip() != "```":
            end += 1
        if end == len(lines):
            errors.append(f"{name}:{i + 1}: a fenced block that never closes")
            break
        if not kind:
            errors.append(f"{name}:{i + 1}: a fenced block without its kind (sh, text, ...)")
        before = i - 1
        while before >= 0 and not lines[before].strip():
            before -= 1
        words = []
        while before >= 0 and lines[before].strip() and not FENCE.match(lines[before]):
            words.insert(0, lines[before])
            before -= 1
        text = "\n".join(l[indent:] for l in lines[i + 1:end])
        found.append(Block(name, i + 1, kind, text, " ".join(words)))
        i = end + 1
    return found, errors


def pages(source):
    names = ["README.md"] + sorted(os.path.relpath(p, source)
                                   for p in glob.glob(os.path.join(source, "docs", "*.md")))
    return [(os.path.join(source, n), n) for n in names]


def copy_checkout(source, clone):
    """The files a fresh clone would hold, as they are in the working tree."""
    listed = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], capture_output=True)
    if listed.returncode != 0:
        sys.exit(f"docs_examples: {source} is not a git checkout")
    for rel in filter(None, listed.stdout.decode().split("\0")):
        src = os.path.join(source, rel)
        if not os.path.lexists(src):
            continue
        dst = os.path.join(clone, rel)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        shutil.copy2(src, dst, follow_symlinks=False)
    subprocess.run(["git", "init", "-q", clone], check=True)


def snapshot(clone):
    """Every file of the copy but .git and build/, with its size and change time."""
    state = {}
    for top, dirs, files in os.walk(clone):
        rel_top = os.path.relpath(top, clone)
        if rel_top == ".":
            dirs[:] = [d for d in dirs if d not in (".git", "build")]
        for f in files:
            path = os.path.join(top, f)
            st = os.lstat(path)
            state[os.path.normpath(os.path.join(rel_top, f))] = (st.st_size, st.st_mtime_ns)
    return state


def main():
    source, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    shared = os.path.realpath(os.path.join(source, "..", "shared"))
    all_blocks, errors = [], []
    for path, name in pages(source):
        found, bad = blocks_of(path, name)
        all_blocks += found
        errors += bad
    if errors:
        sys.exit("\n".join(errors))
    runnable = []
    for b in all_blocks:
        if b.kind != "sh":
            continue
        if TEMPLATE.search(b.words) or NOT_RUN.search(b.words):
            continue
        runnable.append(b)
    if not os.path.isdir(os.path.join(shared, "classbench")):
        print(f"docs_examples: skipped: {shared}/classbench is absent, and the examples use it")
        return SKIP
    print(f"docs_examples: {len(runnable)} command blocks to run, "
          f"{sum(b.kind == 'sh' for b in all_blocks) - len(runnable)} marked as not run")

    scratch = tempfile.mkdtemp(prefix="splaycls-docs-")
    failures = []
    try:
        clone = os.path.join(scratch, "splaycls")
        os.makedirs(clone)
        copy_checkout(source, clone)
        os.symlink(shared, os.path.join(scratch, "shared"))
        os.makedirs(os.path.join(clone, "build"))
        for exe in BINARIES:
            if os.path.exists(os.path.join(build, exe)):
                os.symlink(os.path.join(build, exe), os.path.join(clone, "build", exe))
        owner = {path: "the checkout" for path in snapshot(clone)}
        before = snapshot(clone)
        for b in runnable:
            expected = int(EXPECTED.search(b.words).group(1)) if EXPECTED.search(b.words) else 0
            start = time.monotonic()
            try:
                run = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", b.text], cwd=clone,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, timeout=BLOCK_TIMEOUT_S)
                status, output = run.returncode, run.stdout.decode(errors="replace")
            except subprocess.TimeoutExpired as e:
                status, output = "timeout", (e.stdout or b"").decode(errors="replace")
            seconds = time.monotonic() - start
            print(f"{b.where()}: exit {status} in {seconds:.1f} s")
            if status != expected:
                failures.append(f"{b.where()}: exit {status}, expected {expected}:\n{b.text}\n"
                                f"--- its output, last lines:\n" +
                                "\n".join(output.splitlines()[-15:]))
            after = snapshot(clone)
            for path, stamp in before.items():
                if after.get(path) != stamp:
                    failures.append(f"{b.where()}: changes or removes {path}, "
                                    f"which {owner[path]} wrote")
            for path in after.keys() - before.keys():
                if not path.startswith("runs" + os.sep):
                    failures.append(f"{b.where()}: writes {path}, outside runs/")
                owner[path] = f"the block at {b.where()}"
            before = after
        left = [p for p in before if owner.get(p, "").startswith("the block")]
        tops = sorted({p.split(os.sep)[0] for p in left})
        for top in tops:
            if subprocess.run(["git", "-C", clone, "check-ignore", "-q", top]).returncode != 0:
                failures.append(f"{top}/: written by the examples but not in .gitignore")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print("\n\n".join(failures))
        return 1
    print(f"docs_examples: {len(runnable)} blocks ran as the pages say")
    return 0


if __name__ == "__main__":
    sys.exit(main())
