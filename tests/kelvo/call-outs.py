#!/usr/bin/env python3
"""Every call of the library into program code that may destroy the object
that made it (its owner) goes through the one guard, util::CallFrame: inside
a listener list's forEach(...) or a util::callOut(...), or after a call frame
made in the same function, in a block that holds the call. The calls that
need no frame are listed in KNOWN with the reason. A new call of a listener,
a node's handler, a mutator's step or a state's hook outside those fails this
test until it is framed, or listed here with its reason.

Usage: call-outs.py SOURCE_DIR [--list]   (SOURCE_DIR: src/kelvo)
--list prints every call found with what guards it.
"""

import pathlib
import re
import sys

# The program-facing calls: the listener interfaces' methods, a node's input
# handlers, a mutator's step and a state's hooks. A line listener's
# update(const LineEvent&) has a name too common to look for by itself: it is
# found as a call through a variable named listener.
CALLEE = re.compile(
    r"\b(handle\w*Event|actionPerformed|textValueChanged|mutate|handleStateEntry|handleStateExit)\s*\("
    r"|\blistener\s*->\s*(update)\s*\(")
# Calls whose arguments run inside the guard.
WRAPPERS = {"forEach", "callOut"}
# A call frame made by hand: `const util::CallFrame<X> frame(this);`.
FRAME = re.compile(r"\b(?:CallFrame\s*<[\w:\s]+>|FrameOf\s*<[\w:\s]+>|Frame)\s+\w+\s*\(")
CONTROL = {"if", "for", "while", "switch", "catch", "return"}

# (file, function, callee) -> why that call needs no frame of its own.
KNOWN = {
    ("util/TimerEvent.cpp", "TimerEvent::deliver", "handleTimerEvent"):
        "an event delivering itself: the dispatcher holds it (and with it the timer's link) throughout",
    ("net/SocketEvent.cpp", "SocketEvent::deliver", "handleSocketEvent"):
        "an event delivering itself: the dispatcher holds it, and it holds its socket",
    ("util/StateMachine.cpp", "StateMachine::processStateEvent", "handleStateEvent"):
        "reached only through report() from setState, inside setState's frame",
}


def blank_out(text):
    """The text with comments, string and character literals turned to
    blanks (line breaks kept), so that brackets and names in them do not
    count."""
    out = list(text)
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
        elif c == '"' or (c == "'" and not in_number(text, i)):
            end = i + 1
            while end < n and text[end] != c:
                end += 2 if text[end] == "\\" else 1
            end += 1
        else:
            i += 1
            continue
        for k in range(i, min(end, n)):
            if out[k] != "\n":
                out[k] = " "
        i = end
    return "".join(out)


def in_number(text, i):
    """Whether the quote at i separates digits (1'000'000)."""
    start = i
    while start > 0 and (text[start - 1].isalnum() or text[start - 1] == "_"):
        start -= 1
    return start < i and text[start].isdigit()


def open_brackets(code, end):
    """The brackets ( and { still open at `end`, outermost first, as
    (character, position)."""
    stack = []
    for i in range(end):
        c = code[i]
        if c in "({":
            stack.append((c, i))
        elif c in ")}" and stack:
            stack.pop()
    return stack


def name_before(code, i):
    """The identifier (with :: qualifiers) that ends just before i, blanks
    skipped; '' when none."""
    j = i
    while j > 0 and code[j - 1].isspace():
        j -= 1
    k = j
    while k > 0 and (code[k - 1].isalnum() or code[k - 1] in "_:~"):
        k -= 1
    return code[k:j]


def head_of(code, brace):
    """What a { opens: ('function', name), ('lambda', ''), ('control', '')
    or ('block', '')."""
    k = brace
    while k > 0 and code[k - 1] not in ";{}":
        k -= 1
    head = code[k:brace].strip()
    head = re.sub(r"\b(const|override|final|noexcept|mutable)\b|->\s*[\w:<>*&\s]+$", "", head).strip()
    if head.endswith("]"):
        return ("lambda", "")
    if not head.endswith(")"):
        return ("block", "")
    depth, p = 0, len(head) - 1
    while p >= 0:
        depth += {")": 1, "(": -1}.get(head[p], 0)
        if depth == 0:
            break
        p -= 1
    before = head[:p].rstrip()
    if before.endswith("]"):
        return ("lambda", "")
    name = name_before(head, p)
    if not name or name in CONTROL:
        return ("control", "")
    return ("function", name)


def is_call(code, start):
    """Whether the name at `start` is called there, rather than declared or
    defined (a type or `X::` before it) or a base's handler called by an
    override."""
    j = start
    while j > 0 and code[j - 1].isspace():
        j -= 1
    if j >= 2 and code[j - 2:j] == "::":
        return False
    if j > 0 and (code[j - 1].isalnum() or code[j - 1] == "_"):
        return name_before(code, j) == "return"
    return True


def guard_of(code, position):
    """What guards the call at `position`: a wrapper's name, 'frame', or
    None; and the name of the function it is in."""
    stack = open_brackets(code, position)
    function = ""
    function_at = 0
    for c, i in stack:
        if c == "{":
            kind, name = head_of(code, i)
            if kind == "function":
                function, function_at = name, i
    wrapper = next((w for c, i in stack if c == "(" for w in [name_before(code, i).split("::")[-1]] if w in WRAPPERS),
                   None)
    if wrapper:
        return wrapper, function
    # A frame made in the function, in a block that holds the call.
    holding = {i for c, i in stack if c == "{"}
    visible, blocks = [], []
    for i in range(function_at, position):
        c = code[i]
        if c == "{":
            blocks.append(i)
        elif c == "}" and blocks:
            blocks.pop()
        elif not blocks or blocks[-1] in holding:
            visible.append(c)
    return ("frame" if FRAME.search("".join(visible)) else None), function


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    root = pathlib.Path(sys.argv[1])
    listing = "--list" in sys.argv[2:]
    found, failures = set(), []
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        relative = path.relative_to(root).as_posix()
        code = blank_out(path.read_text(encoding="utf-8"))
        for match in CALLEE.finditer(code):
            callee = match.group(1) or match.group(2)
            start = match.start(1) if match.group(1) else match.start(2)
            if match.group(1) and not is_call(code, start):
                continue
            guard, function = guard_of(code, match.start())
            line = code.count("\n", 0, match.start()) + 1
            key = (relative, function, callee)
            if guard is None and key in KNOWN:
                found.add(key)
                guard = "listed: " + KNOWN[key]
            if listing:
                print(f"{relative}:{line}: {function} calls {callee}: {guard or 'UNGUARDED'}")
            if guard is None:
                failures.append(f"{relative}:{line}: {function} calls {callee}() outside a call frame: "
                                "make it a call out (util::callOut, a util::CallFrame of the owner) "
                                "or list it in KNOWN with the reason")
    for key in sorted(set(KNOWN) - found):
        failures.append(f"KNOWN lists {key[0]}: {key[1]} calling {key[2]}(), which is no longer there "
                        "unguarded: take it out of the list")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
