#!/usr/bin/env python3
"""The check of call-outs.py proves itself: every guard of the library is
found in the sources, taken out in turn on a temporary copy of the source
tree, and the check must then fail. A guard whose removal leaves the check
passing is either not needed or guards a call the check does not see; both
are faults of the check or of the code, and this test names them.

Guards: each util::callOut(...), each listener list's delivery
(list.forEach(...)), each call frame made by hand (util::CallFrame,
util::FrameOf, a class's own Frame), the frames inside callOut and forEach
themselves included.

Usage: call-outs-selftest.py SOURCE_DIR   (SOURCE_DIR: src/kelvo)
"""

import concurrent.futures
import os
import pathlib
import re
import shutil
import sys
import tempfile
import types

HERE = pathlib.Path(__file__).resolve().parent


def load_check():
    # Its file name is no module name, so it is run into a module made here.
    path = HERE / "call-outs.py"
    module = types.ModuleType("call_outs")
    module.__file__ = str(path)
    sys.modules[module.__name__] = module
    exec(compile(path.read_text(), str(path), "exec"), module.__dict__)
    return module


check = load_check()


class Guard:
    def __init__(self, rel, start, end, replacement, what, line):
        self.rel, self.start, self.end = rel, start, end
        self.replacement, self.what, self.line = replacement, what, line

    def __str__(self):
        return f"{self.rel}:{self.line}: {self.what}"

    def apply(self, text):
        return text[:self.start] + self.replacement + text[self.end:]


def find_guards(root):
    """Every guard of the sources under root, found in their text."""
    guards = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        rel = path.relative_to(root).as_posix()
        raw = path.read_text(encoding="utf-8")
        code = check.blank_out(raw)
        pairs = check.match_brackets(code)
        # A call out: the wrapper is called, not declared.
        for m in re.finditer(r"\bcallOut\s*\(", code):
            before = code[:m.start()].rstrip()
            if re.search(r"\b(bool|void|auto)\s*$", before):
                continue
            guards.append(Guard(rel, m.start(), m.start() + len("callOut"), "callDirectly", "util::callOut",
                                check.line_of(code, m.start())))
        # A listener list's delivery.
        for m in re.finditer(r"(?:\.|->)\s*forEach\s*\(", code):
            at = code.index("forEach", m.start())
            guards.append(Guard(rel, at, at + len("forEach"), "eachDirectly", "a listener list's forEach",
                                check.line_of(code, m.start())))
        # A frame made by hand: the whole declaration goes.
        for m in check.FRAME.finditer(code):
            end = code.find(";", m.end())
            close = pairs.get(code.find("(", m.start()) if "(" in code[m.start():m.end()] else -1)
            if close is not None and close > end:
                end = code.find(";", close)
            start = m.start()
            # With its qualifiers (`const util::`).
            head = re.search(r"(?:const\s+)?(?:util::)?$", code[:start])
            if head:
                start = head.start()
            blank = "".join("\n" if c == "\n" else " " for c in raw[start:end + 1])
            guards.append(Guard(rel, start, end + 1, blank, "a call frame made by hand",
                                check.line_of(code, m.start())))
    return guards


_worker_root = None


def _prepare(source_root):
    """Each worker's own temporary copy of the source tree."""
    global _worker_root
    _worker_root = pathlib.Path(tempfile.mkdtemp(prefix="call-outs-selftest-")) / "kelvo"
    shutil.copytree(source_root, _worker_root)


def _try(guard):
    """Runs the check with one guard taken out: the failures it reports."""
    path = _worker_root / guard.rel
    original = path.read_text(encoding="utf-8")
    try:
        path.write_text(guard.apply(original), encoding="utf-8")
        return check.run(_worker_root, out=lambda *args: None)
    finally:
        path.write_text(original, encoding="utf-8")


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    root = pathlib.Path(sys.argv[1]).resolve()
    if check.run(root, out=print):
        print("call-outs-selftest: the check fails on the sources as they are")
        return 1
    guards = find_guards(root)
    if not guards:
        print("call-outs-selftest: no guard found")
        return 1
    workers = max(1, min(4, os.cpu_count() or 1))
    missed = []
    with concurrent.futures.ProcessPoolExecutor(workers, initializer=_prepare, initargs=(root,)) as pool:
        for guard, failures in zip(guards, pool.map(_try, guards)):
            if failures:
                print(f"caught: {guard} taken out -> {failures[0].split(' outside')[0]}")
            else:
                missed.append(guard)
    for guard in missed:
        print(f"MISSED: {guard} taken out, and the check still passes")
    print(f"call-outs-selftest: {len(guards)} guards found, {len(guards) - len(missed)} caught, "
          f"{len(missed)} missed")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
