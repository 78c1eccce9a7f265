#!/usr/bin/env python3
"""Every example of the README and of the pages under docs/, run as written in
a scratch clone of the checkout with ../shared beside it.

A fenced block names its kind.  `sh` blocks run with bash and `python` blocks
with python3; every other kind (`text`, `csv`, ...) is shown, never run, and
may not hold a command line.  A runnable block runs unless the words right
before it say it is a template ("a template: replace my-rules.txt with your
own filter set") or that the examples test leaves it out ("not run by the
examples test", for the set-up scripts that build the checkout itself).  A
long example ("the examples test runs it only with --all") runs with --all.  A block meant to fail says so before it: "expected
to exit with status N".

Each page runs in a fresh clone of its own, its blocks in page order from the
clone's top folder, so a page never leans on another.  No block may write
outside runs/, change or remove a file of the checkout, or write a file that
an earlier block (of any page) wrote: so no example replaces another one's
results.  A block that writes more than the disk or the terminal should hold
for an example fails too (use the batch options on large sets), and whatever
the examples leave must be ignored by .gitignore.  Every link from a page
to a file of the checkout, and to a heading of a page, must lead somewhere.

The clone is the checkout's HEAD with the working tree's uncommitted changes
laid over it, so the test reads the pages as the next commit will hold them;
the binaries are the build folder's, linked into the clone's build/.

    docs_examples_test.py SOURCE_DIR BUILD_DIR [--all]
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
MAX_BLOCK_BYTES = 100 << 20
MAX_BLOCK_LINES = 20000
FENCE = re.compile(r"^( *)```(\S*)\s*$")
TEMPLATE = re.compile(r"\btemplate\b", re.IGNORECASE)
NOT_RUN = re.compile(r"not run by the examples test", re.IGNORECASE)
LONG = re.compile(r"the examples test runs it only with --all", re.IGNORECASE)
EXPECTED = re.compile(r"expected to exit with status (\d+)", re.IGNORECASE)
INTERPRETERS = {"sh": ["bash", "-e", "-o", "pipefail", "-c"], "python": ["python3", "-c"]}
# A line that starts like one of these is a command, wherever it stands.
COMMAND = re.compile(r"^\s*(\$ )?(build/|tools/|bench/|tests/|\./|\.\./build/|cmake |ctest |"
                     r"cd |mkdir |cp |for |SPLAYCLS_\w+=\S* )")
BINARIES = ["splaycls", "splaycls-gen", "splaycls-bench", "splaycls-scale"]


class Block:
    def __init__(self, page, line, kind, text, words):
        self.page, self.line, self.kind, self.text, self.words = page, line, kind, text, words

    def where(self):
        return f"{self.page}:{self.line}"


def blocks_of(path, name):
    """The fenced blocks of one page, each with the paragraph right before it,
    and what is wrong with the page's blocks."""
    lines = open(path, encoding="utf-8").read().split("\n")
    found, errors = [], []
    i = 0
    while i < len(lines):
        match = FENCE.match(lines[i])
        if not match:
            # An indented block would hide a command from this test.
            if COMMAND.match(lines[i]) and lines[i].startswith("    ") and \
                    (i == 0 or not lines[i - 1].strip()):
                errors.append(f"{name}:{i + 1}: a command outside a fenced block: {lines[i].strip()}")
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
        body = [l[indent:] for l in lines[i + 1:end]]
        if kind not in INTERPRETERS:
            for n, l in enumerate(body):
                if COMMAND.match(l):
                    errors.append(f"{name}:{i + 2 + n}: a command in a `{kind}` block "
                                  f"(make it sh, marked as a template if it cannot run): {l}")
        before = i - 1
        while before >= 0 and not lines[before].strip():
            before -= 1
        words = []
        while before >= 0 and lines[before].strip() and not FENCE.match(lines[before]):
            words.insert(0, lines[before])
            before -= 1
        found.append(Block(name, i + 1, kind, "\n".join(body), " ".join(words)))
        i = end + 1
    return found, errors


LINK = re.compile(r"\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#{1,6} +(.*?) *$")


def anchor(heading):
    """The anchor a heading gets: lower case, punctuation dropped, blanks
    made hyphens."""
    return re.sub(r"[^\w\- ]", "", heading.lower()).replace(" ", "-")


def anchors_of(path):
    found, fenced = set(), False
    for line in open(path, encoding="utf-8"):
        if FENCE.match(line):
            fenced = not fenced
        elif not fenced and HEADING.match(line):
            found.add(anchor(HEADING.match(line).group(1)))
    return found


def broken_links(path, name):
    """Every link of a page to a file of the checkout that is not there, or
    to a heading its page does not have."""
    broken = []
    text = re.sub(r"```.*?```", "", open(path, encoding="utf-8").read(), flags=re.DOTALL)
    for target in LINK.findall(text):
        if re.match(r"^[a-z]+:", target):
            continue
        file, _, fragment = target.partition("#")
        linked = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
        if not os.path.exists(linked):
            broken.append(f"{name}: a link to {target}, which is not there")
        elif fragment and linked.endswith(".md") and fragment not in anchors_of(linked):
            broken.append(f"{name}: a link to {target}, whose page has no such heading")
    return broken


def pages(source):
    names = ["README.md"] + sorted(os.path.relpath(p, source)
                                   for p in glob.glob(os.path.join(source, "docs", "*.md")))
    return [(os.path.join(source, n), n) for n in names]


def git(*args, **kw):
    return subprocess.run(["git", *args], capture_output=True, **kw)


def clone_checkout(source, clone):
    """A clone of HEAD with the working tree's changes on it: modified and new
    files that .gitignore does not hide copied in, deleted ones removed."""
    if git("clone", "-q", "--no-hardlinks", source, clone).returncode != 0:
        sys.exit(f"docs_examples: cannot clone {source}")
    changed = git("-C", source, "ls-files", "-z", "--modified", "--others", "--exclude-standard")
    deleted = git("-C", source, "ls-files", "-z", "--deleted")
    for rel in filter(None, deleted.stdout.decode().split("\0")):
        if os.path.lexists(os.path.join(clone, rel)):
            os.remove(os.path.join(clone, rel))
    for rel in filter(None, changed.stdout.decode().split("\0")):
        src = os.path.join(source, rel)
        if os.path.lexists(src) and not os.path.isdir(src):
            os.makedirs(os.path.dirname(os.path.join(clone, rel)), exist_ok=True)
            shutil.copy2(src, os.path.join(clone, rel), follow_symlinks=False)


def snapshot(clone):
    """Every file of the clone but .git and build/, with its size, change time
    and inode."""
    state = {}
    for top, dirs, files in os.walk(clone):
        rel_top = os.path.relpath(top, clone)
        if rel_top == ".":
            dirs[:] = [d for d in dirs if d not in (".git", "build")]
        for f in files:
            st = os.lstat(os.path.join(top, f))
            state[os.path.normpath(os.path.join(rel_top, f))] = (st.st_size, st.st_mtime_ns,
                                                                st.st_ino)
    return state


def run_block(block, clone):
    command = INTERPRETERS[block.kind] + [block.text]
    try:
        run = subprocess.run(command, cwd=clone, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             timeout=BLOCK_TIMEOUT_S)
        return run.returncode, run.stdout.decode(errors="replace")
    except subprocess.TimeoutExpired as e:
        return f"a timeout after {BLOCK_TIMEOUT_S} s", (e.stdout or b"").decode(errors="replace")


def run_page(name, blocks, source, scratch, shared, build, written):
    """Runs one page's blocks in a clone of its own; returns the failures.
    `written` maps every file an example wrote to the block that wrote it."""
    failures = []
    top = os.path.join(scratch, name.replace("/", "_"))
    clone = os.path.join(top, "splaycls")
    os.makedirs(top)
    clone_checkout(source, clone)
    os.symlink(shared, os.path.join(top, "shared"))
    os.makedirs(os.path.join(clone, "build"))
    for exe in BINARIES:
        if os.path.exists(os.path.join(build, exe)):
            os.symlink(os.path.join(build, exe), os.path.join(clone, "build", exe))
    checkout = snapshot(clone)
    before = checkout
    for b in blocks:
        expected = int(EXPECTED.search(b.words).group(1)) if EXPECTED.search(b.words) else 0
        start = time.monotonic()
        status, output = run_block(b, clone)
        lines = output.count("\n")
        print(f"{b.where()}: exit {status} in {time.monotonic() - start:.2f} s, {lines} lines",
              flush=True)
        if status != expected:
            failures.append(f"{b.where()}: exit {status}, expected {expected}:\n{b.text}\n"
                            "--- its output, last lines:\n" +
                            "\n".join(output.splitlines()[-15:]))
        if lines > MAX_BLOCK_LINES:
            failures.append(f"{b.where()}: prints {lines} lines; an example should print at "
                            f"most {MAX_BLOCK_LINES} (--console summary, or a file)")
        after = snapshot(clone)
        grown = 0
        for path, stamp in after.items():
            if before.get(path) == stamp:
                continue
            grown += stamp[0]
            if path in checkout:
                failures.append(f"{b.where()}: changes {path}, a file of the checkout")
            elif path in written:
                failures.append(f"{b.where()}: writes {path}, which the block at "
                                f"{written[path]} wrote: an example replaces another's results")
            elif not path.startswith("runs" + os.sep):
                failures.append(f"{b.where()}: writes {path}, outside runs/")
            written.setdefault(path, b.where())
        for path in before.keys() - after.keys():
            owner = "a file of the checkout" if path in checkout else f"written at {written.get(path)}"
            failures.append(f"{b.where()}: removes {path}, {owner}")
        if grown > MAX_BLOCK_BYTES:
            failures.append(f"{b.where()}: writes {grown >> 20} MB; an example should write at "
                            f"most {MAX_BLOCK_BYTES >> 20} MB (--display none on large sets)")
        before = after
    left = sorted({p.split(os.sep)[0] for p in before.keys() - checkout.keys()})
    for path in left:
        if git("-C", clone, "check-ignore", "-q", path).returncode != 0:
            failures.append(f"{name}: the examples leave {path}, which .gitignore does not cover")
    return failures


def main():
    source, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    run_all = "--all" in sys.argv[3:]
    shared = os.path.realpath(os.path.join(source, "..", "shared"))
    by_page, errors = [], []
    for path, name in pages(source):
        found, bad = blocks_of(path, name)
        errors += bad + broken_links(path, name)
        runnable = [b for b in found if b.kind in INTERPRETERS and not TEMPLATE.search(b.words)
                    and not NOT_RUN.search(b.words) and (run_all or not LONG.search(b.words))]
        by_page.append((name, runnable, len(found) - len(runnable)))
    if errors:
        print("\n".join(errors))
        return 1
    if not os.path.isdir(os.path.join(shared, "classbench")):
        print(f"docs_examples: skipped: {shared}/classbench is absent, and the examples use it")
        return SKIP
    if git("-C", source, "rev-parse", "--verify", "-q", "HEAD").returncode != 0:
        print(f"docs_examples: skipped: {source} is not a git checkout to clone")
        return SKIP
    total = sum(len(r) for _, r, _ in by_page)
    print(f"docs_examples: {total} blocks to run, "
          f"{sum(n for _, _, n in by_page)} shown, templates or left out", flush=True)

    start = time.monotonic()
    scratch = tempfile.mkdtemp(prefix="splaycls-docs-")
    failures, written = [], {}
    try:
        for name, runnable, _ in by_page:
            if runnable:
                failures += run_page(name, runnable, source, scratch, shared, build, written)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print("\n\n".join(failures))
        return 1
    print(f"docs_examples: {total} blocks ran as the pages say, in "
          f"{time.monotonic() - start:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
