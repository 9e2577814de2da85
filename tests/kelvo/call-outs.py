#!/usr/bin/env python3
"""Every call of the library into program code goes through a framed path.

Program code is what a program supplies, read from the declarations rather
than from a list of names here: every virtual member of the public classes
(headers outside detail/) that a program may override (none for a class it
cannot derive from: a final one, or one whose constructors are private),
the listener interfaces among them, every callback type a public header
declares (`using X = std::function<...>`), and the functions whose
declaration says `// program code: <what>` (the queued calls a wait
serves). A declaration that says `// unframed: <why>` is a contract instead
(a clock answers the time): its calls are not call outs.

A library function that calls program code, directly or through other
library functions, calls out as well. Each call of either kind in
src/kelvo must be on a framed path:
  - inside a wrapper's argument: a function of the library that runs its
    callable argument after a frame of its own (util::callOut, a listener
    list's forEach, a sequencer's underScene, ...), found from its
    definition;
  - after a frame made in the same function (util::CallFrame, util::FrameOf,
    a class's own Frame alias), in a block that holds the call;
  - a call of a framing member: [[nodiscard]], or one whose answer the
    caller reads, that frames every call out it makes;
  - in a private helper of a class that only framed paths of that class
    call (not for a listener, which is always told in a frame of its own);
  - the last thing its function does (not for a listener);
  - or marked in the code: a comment `unframed: <why>` on the call's line
    or on the comment lines just above its statement.
A call on `this` while the object is built (in a constructor, or a helper
only constructors call) is no call of a program's override: C++ binds it to
the class being built.

The companion call-outs-selftest.py takes out each guard in turn and
expects this check to fail every time.

Usage: call-outs.py SOURCE_DIR [--list]   (SOURCE_DIR: src/kelvo)
--list prints every call found and what frames it.
"""

import pathlib
import re
import sys

# ---------------------------------------------------------------- the text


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
        elif c == '"' and i > 0 and text[i - 1] == "R" and text.startswith('R"(', i - 1):
            end = text.find(')"', i)
            end = n if end < 0 else end + 2
        elif c == '"' or (c == "'" and not in_number(text, i)):
            end = i + 1
            while end < n and text[end] != c and text[end] != "\n":
                end += 2 if text[end] == "\\" else 1
            end += 1
        elif c == "#" and (i == 0 or text[i - 1] == "\n"):
            # A preprocessor line: its names are no calls.
            end = i
            while end < n and text[end] != "\n":
                end += 2 if text.startswith("\\\n", end) else 1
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


def match_brackets(code):
    """Each opening bracket's closing one and back, for (), [] and {}."""
    pairs, stack = {}, []
    for i, c in enumerate(code):
        if c in "([{":
            stack.append(i)
        elif c in ")]}":
            if stack:
                j = stack.pop()
                pairs[j] = i
                pairs[i] = j
    return pairs


IDENT = re.compile(r"[A-Za-z_]\w*")
KEYWORDS = {
    "if", "for", "while", "switch", "catch", "return", "else", "do", "try", "case", "default", "throw", "new",
    "delete", "sizeof", "alignof", "decltype", "static_cast", "const_cast", "reinterpret_cast", "dynamic_cast",
    "co_return", "co_await", "noexcept", "requires", "static_assert", "typeid", "operator", "template", "typename",
    "using", "goto", "break", "continue",
}
CONTROL = {"if", "for", "while", "switch", "catch"}
SPECIFIERS = re.compile(r"\b(const|override|final|noexcept|mutable|volatile|constexpr)\b\s*$")


def skip_back_space(code, i):
    while i > 0 and code[i - 1].isspace():
        i -= 1
    return i


def name_before(code, i):
    """The identifier (with :: qualifiers and ~) that ends just before i,
    blanks skipped; '' when none."""
    j = skip_back_space(code, i)
    k = j
    while k > 0 and (code[k - 1].isalnum() or code[k - 1] in "_:~"):
        k -= 1
    return code[k:j]


def line_of(code, position):
    return code.count("\n", 0, position) + 1


# ---------------------------------------------------------------- scopes


class Scope:
    """A braced region: namespace, class, function, lambda, block or init."""

    def __init__(self, kind, start, end, parent, name="", head=""):
        self.kind, self.start, self.end, self.parent = kind, start, end, parent
        self.name, self.head = name, head
        self.children = []
        self.cls = None  # the class a function is a member of (its name)
        self.params = ""  # the parameter list's text
        self.params_at = 0  # where that text begins
        self.function = None  # the function a lambda or block is in

    def __repr__(self):
        return f"Scope({self.kind}, {self.name}, {self.start})"


def head_start(code, brace, pairs):
    """Where the head of the { at `brace` begins, and whether the brace sits
    inside an open ( (an expression: a lambda or a braced value)."""
    i = brace - 1
    while i >= 0:
        c = code[i]
        if c in ")]":
            i = pairs.get(i, i) - 1
            continue
        if c == "}":
            # A braced value inside the head (a member initialised as x_{0})
            # is followed by , or { or ); a block's end by a statement.
            k = brace_follow(code, i)
            if k in ",{)" and i in pairs:
                i = pairs[i] - 1
                continue
            return i + 1, False
        if c in ";{":
            return i + 1, False
        if c in "([":
            return i + 1, True
        if c == ":" and code[i - 1:i + 1] != "::" and code[i:i + 2] != "::":
            # An access specifier or a label ends the head; a constructor's
            # initialiser list does not.
            before = name_before(code, i)
            if before in ("public", "private", "protected", "default") or code[max(0, i - 40):i].strip().startswith(
                    "case"):
                return i + 1, False
        i -= 1
    return 0, False


def brace_follow(code, i):
    j = i + 1
    while j < len(code) and code[j].isspace():
        j += 1
    return code[j] if j < len(code) else ""


def strip_template(head):
    head = head.strip()
    while True:
        m = re.match(r"(\[\[[^\]]*\]\]\s*)", head)
        if m:
            head = head[m.end():]
            continue
        if head.startswith("template"):
            k = head.find("<")
            close = match_close(head, k) if k >= 0 else None
            if close is None:
                return head
            head = head[close + 1:].strip()
            # A constraint after the parameters.
            m = re.match(r"requires\s+", head)
            if m:
                return head
            continue
        return head


def strip_trailing(head):
    """The head without trailing specifiers and return type."""
    head = head.rstrip()
    while True:
        m = re.search(r"->\s*[\w:<>,\s*&]+$", head)
        if m and not head[:m.start()].rstrip().endswith("operator"):
            head = head[:m.start()].rstrip()
            continue
        m = SPECIFIERS.search(head)
        if m:
            head = head[:m.start()].rstrip()
            continue
        m = re.search(r"noexcept\s*\([^()]*\)\s*$", head)
        if m:
            head = head[:m.start()].rstrip()
            continue
        return head


def function_name_at(head):
    """The name of a function head and where its parameter list opens, or
    ('', -1). Handles constructors' initialiser lists and operators."""
    depth_angle = 0
    i = 0
    while i < len(head):
        c = head[i]
        if c == "(":
            before = head[:i].rstrip()
            m = re.search(r"(operator\s*(?:\(\)|[^\w\s(]+|\s\w[\w:]*))$", before)
            if m:
                name_start = m.start()
                j = name_start
                while j > 0 and (head[j - 1].isalnum() or head[j - 1] in "_:~"):
                    j -= 1
                return head[j:len(before)].replace(" ", ""), i
            if before.endswith("operator"):
                # operator()(...): the name's own brackets come first.
                close = head.find(")", i)
                return "operator()", head.find("(", close)
            m = re.search(r"([\w:~]+)$", before)
            if not m:
                return "", -1
            return m.group(1), i
        if c == "<":
            depth_angle += 1
        elif c == ">":
            depth_angle -= 1
        i += 1
    return "", -1


def classify(code, brace, pairs):
    """What the { at `brace` opens: (kind, name, head, params, params_at)."""
    start, in_parens = head_start(code, brace, pairs)
    raw = code[start:brace]
    head = strip_template(raw.strip())
    tail = strip_trailing(head)
    # A lambda: [...] or [...](...) before the body.
    if tail.endswith("]"):
        return "lambda", "", head, "", 0
    if tail.endswith(")"):
        # The ( that matches the head's last ): after ] it opens a lambda's
        # parameters.
        close = tail_close(code, start, brace)
        if close is not None and close in pairs:
            open_ = pairs[close]
            before = code[start:open_].rstrip()
            if before.endswith("]"):
                return "lambda", "", head, code[open_ + 1:close], open_ + 1
    if in_parens:
        return "init", "", head, "", 0
    m = re.match(r"(?:(?:typedef|const|static|inline|constexpr)\s+)*(?:enum\b)", tail)
    if m:
        return "enum", "", head, "", 0
    m = re.match(r"(?:(?:const|static|inline|constexpr)\s+)*(class|struct|union)\b\s*(?:\[\[[^\]]*\]\]\s*)?"
                 r"((?:\w+::)*\w*)", tail)
    if m and "(" not in tail.split(":")[0]:
        return "class", m.group(2).split("::")[-1], head, "", 0
    if re.match(r"(namespace|extern)\b", tail):
        return "namespace", "", head, "", 0
    if tail in ("else", "do", "try") or tail.endswith(" else") or not tail:
        return "block", "", head, "", 0
    if tail.endswith(")"):
        name, open_at = function_name_at(tail)
        if not name or name.split("::")[-1] in CONTROL or name in KEYWORDS:
            return "block", "", head, "", 0
        # The parameters: up to the bracket that closes the one at open_at.
        offset = start + raw.find(head)
        open_code = offset + open_at
        close_code = pairs.get(open_code)
        params = code[open_code + 1:close_code] if close_code else ""
        return "function", name, head, params, open_code + 1
    return "init", "", head, "", 0


def tail_close(code, start, brace):
    """The position of the ) that ends the head before `brace`, skipping
    trailing specifiers and a trailing return type."""
    i = brace - 1
    while i > start:
        while i > start and code[i].isspace():
            i -= 1
        if code[i] == ")":
            return i
        # A word (a specifier, a return type's part) or the arrow's pieces.
        if code[i].isalnum() or code[i] in "_:<>*&,":
            while i > start and (code[i].isalnum() or code[i] in "_:<>*&,"):
                i -= 1
            if code[i - 1:i + 1] == "->":
                i -= 2
            continue
        if code[i] == "-" or code[i] == ">":
            i -= 1
            continue
        return None
    return None


def parse_scopes(code, pairs):
    """The tree of braced regions of a file."""
    root = Scope("namespace", -1, len(code), None)
    stack = [root]
    for i, c in enumerate(code):
        if c != "{":
            continue
        end = pairs.get(i)
        if end is None:
            continue
        while stack[-1].end < i:
            stack.pop()
        parent = stack[-1]
        kind, name, head, params, params_at = classify(code, i, pairs)
        if kind == "function" and parent.kind in ("function", "lambda", "block", "init"):
            # A function head inside a function is a call followed by a
            # braced value, or a macro: a block.
            kind = "init"
        scope = Scope(kind, i, end, parent, name, head)
        scope.params, scope.params_at = params, params_at
        if kind == "function":
            owner = enclosing(parent, "class")
            if "::" in name:
                scope.cls = name.split("::")[-2]
            elif owner is not None and parent.kind == "class":
                scope.cls = owner.name
            scope.function = scope
        elif kind in ("lambda", "block", "init"):
            scope.function = parent.function
        parent.children.append(scope)
        stack.append(scope)
    return root


def enclosing(scope, kind):
    while scope is not None and scope.kind != kind:
        scope = scope.parent
    return scope


def walk(scope):
    yield scope
    for child in scope.children:
        yield from walk(child)


# ---------------------------------------------------------------- classes


class Method:
    def __init__(self, cls, name, ret, params, virtual, final, pure, static, line):
        self.cls, self.name, self.ret, self.params = cls, name, ret, params
        self.virtual, self.final, self.pure, self.static, self.line = virtual, final, pure, static, line


class Class:
    def __init__(self, name, bases, final, public, path):
        self.name, self.bases, self.final, self.public, self.path = name, bases, final, public, path
        self.methods = {}  # name -> [Method]
        self.fields = {}  # name -> type text
        self.aliases = {}  # name -> type text
        self.access = {}  # method name -> access of its first declaration


def split_top(text, sep):
    parts, depth, cur = [], 0, []
    for c in text:
        if c in "(<[{":
            depth += 1
        elif c in ")>]}":
            depth -= 1
        if c == sep and depth == 0:
            parts.append("".join(cur))
            cur = []
        else:
            cur.append(c)
    parts.append("".join(cur))
    return parts


def parse_class(code, scope, pairs, public, path, raw):
    head = strip_template(scope.head)
    m = re.match(r"(?:(?:const|static|inline)\s+)*(?:class|struct|union)\b\s*(?:\[\[[^\]]*\]\]\s*)?((?:\w+::)*\w*)\s*"
                 r"(final)?\s*(?::(?!:)(.*))?$", head.strip(), re.S)
    bases = []
    if m and m.group(3):
        for base in split_top(m.group(3), ","):
            base = re.sub(r"\b(public|private|protected|virtual)\b", "", base).strip()
            if base:
                bases.append(base)
    cls = Class(scope.name, bases, bool(m and m.group(2)), public, path)
    access = "public" if head.strip().startswith("struct") else "private"
    # Member declarations: the text between ; and the bodies at this level.
    i = scope.start + 1
    piece_start = i
    children = {child.start: child for child in scope.children}
    while i < scope.end:
        c = code[i]
        if c == "{":
            child = children.get(i)
            if child is not None and child.kind == "function":
                member(cls, code[piece_start:i], access, code, piece_start, raw)
                i = child.end + 1
                piece_start = i
                continue
            i = pairs.get(i, i) + 1
            continue
        if c == "(":
            i = pairs.get(i, i) + 1
            continue
        if c == ";":
            member(cls, code[piece_start:i], access, code, piece_start, raw)
            piece_start = i + 1
        elif c == ":" and code[i - 1] != ":" and code[i + 1] != ":":
            word = code[piece_start:i].strip()
            if word in ("public", "private", "protected"):
                access = word
                piece_start = i + 1
        i += 1
    return cls


def member(cls, text, access, code, at, raw):
    declaration = text.strip()
    if not declaration:
        return
    declaration = re.sub(r"^(public|private|protected)\s*:\s*", "", declaration)
    declaration = strip_template(declaration)
    if declaration.startswith(("friend", "static_assert", "Q_OBJECT", "Q_")):
        return
    m = re.match(r"using\s+(\w+)\s*=\s*(.*)$", declaration, re.S)
    if m:
        cls.aliases[m.group(1)] = m.group(2).strip()
        return
    if declaration.startswith(("using", "typedef", "enum", "class ", "struct ")) and "(" not in declaration:
        return
    # A method: a ( at the top level before any = or {.
    depth, paren = 0, -1
    for k, c in enumerate(declaration):
        if c == "<":
            depth += 1
        elif c == ">" and declaration[k - 1] != "-":
            depth -= 1
        elif c in "={" and depth == 0:
            break
        elif c == "(" and depth == 0:
            paren = k
            break
    line = line_of(code, at + text.find(declaration[:10]) if declaration else at)
    if paren >= 0:
        name, open_at = function_name_at(declaration)
        if not name:
            return
        name = name.split("::")[-1]
        before = declaration[:open_at - len(name)] if open_at >= 0 else ""
        after = declaration[open_at:]
        virtual = bool(re.search(r"\bvirtual\b", before)) or bool(re.search(r"\boverride\b|\bfinal\b", after))
        final = bool(re.search(r"\bfinal\b", after))
        pure = bool(re.search(r"=\s*0\s*$", after))
        static = bool(re.search(r"\bstatic\b", before))
        nodiscard = "[[nodiscard]]" in before.replace(" ", "") or "[[nodiscard]]" in text.replace(" ", "")
        ret = re.sub(r"\b(virtual|static|inline|explicit|constexpr|friend)\b|\[\[[^\]]*\]\]", "", before).strip()
        close = match_close(declaration, open_at)
        params = declaration[open_at + 1:close] if close else ""
        method = Method(cls.name, name, ret, params, virtual, final, pure, static, line)
        method.nodiscard = nodiscard
        method.access = access
        method.deleted = bool(re.search(r"=\s*delete\s*$", after))
        cls.methods.setdefault(name, []).append(method)
        cls.access.setdefault(name, access)
        return
    # A field: the last name before =, { or the end.
    body = re.split(r"[={]", declaration, maxsplit=1)[0].strip()
    body = re.sub(r"\[[^\]]*\]$", "", body).strip()
    m = re.search(r"(\w+)\s*$", body)
    if not m:
        return
    for piece in split_top(body, ","):
        pm = re.search(r"(\w+)\s*$", piece.strip())
        if pm:
            cls.fields[pm.group(1)] = body[:m.start()].strip() or cls.fields.get(pm.group(1), "")


def match_close(text, open_at):
    """Where the bracket at `open_at` ("(" or "<") is closed, or None."""
    opening = text[open_at]
    closing = {"(": ")", "<": ">"}[opening]
    depth = 0
    for k in range(open_at, len(text)):
        if text[k] == opening:
            depth += 1
        elif text[k] == closing:
            depth -= 1
            if depth == 0:
                return k
    return None


# ---------------------------------------------------------------- the model


class Source:
    def __init__(self, root, path, text=None):
        self.path = path
        self.rel = path.relative_to(root).as_posix()
        self.raw = text if text is not None else path.read_text(encoding="utf-8")
        self.code = blank_out(self.raw)
        self.lines = self.raw.split("\n")
        self.public = self.rel.endswith(".h") and "/detail/" not in "/" + self.rel
        self.pairs = match_brackets(self.code)
        self.root = parse_scopes(self.code, self.pairs)
        self.classes = []
        for scope in walk(self.root):
            if scope.kind == "class" and scope.name:
                self.classes.append(parse_class(self.code, scope, self.pairs, self.public, self.rel, self.raw))
        self.functions = [s for s in walk(self.root) if s.kind == "function"]
        self._marks = {}

    def mark_above(self, position, tag):
        """The reason of a `tag: reason` comment on the line of `position` or
        on the comment lines just above the statement that holds it."""
        key = (position, tag)
        if key not in self._marks:
            self._marks[key] = self._mark_above(position, tag)
        return self._marks[key]

    def _mark_above(self, position, tag):
        line = line_of(self.code, position) - 1
        own = self.lines[line]
        found = re.search(r"//\s*" + tag + r":\s*(\S.*)", own)
        if found:
            return found.group(1)
        # Up to the statement's first line, then the comments above it.
        k = line
        start = statement_start(self.code, position)
        first = line_of(self.code, start) - 1
        while k > first:
            k -= 1
            found = re.search(r"//\s*" + tag + r":\s*(\S.*)", self.lines[k])
            if found:
                return found.group(1)
        k = first
        while k > 0 and self.lines[k - 1].strip().startswith("//"):
            k -= 1
            found = re.search(r"//\s*" + tag + r":\s*(\S.*)", self.lines[k])
            if found:
                return found.group(1)
        return None


def statement_start(code, position):
    """Where the statement holding `position` begins (after the ; { or }
    before it at its own bracket level)."""
    depth = 0
    i = position - 1
    while i >= 0:
        c = code[i]
        if c in ")]":
            depth += 1
        elif c in "([":
            if depth == 0:
                pass
            else:
                depth -= 1
        elif c in ";{}" and depth == 0:
            return i + 1
        i -= 1
    return 0


_cache = {}


def load(root):
    sources = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        text = path.read_text(encoding="utf-8")
        key = (path.relative_to(root).as_posix(), text)
        source = _cache.get(key)
        if source is None:
            source = Source(root, path, text)
            _cache[key] = source
        sources.append(source)
    return sources


class Model:
    def __init__(self, sources):
        self.sources = sources
        self.classes = {}
        for source in sources:
            for cls in source.classes:
                known = self.classes.get(cls.name)
                # A class declared in a header wins over a forward use.
                if known is None or (not known.methods and not known.fields) or (cls.public and not known.public):
                    if known is not None and known.public and not cls.public:
                        continue
                    self.classes[cls.name] = cls
                else:
                    for name, methods in cls.methods.items():
                        known.methods.setdefault(name, []).extend(methods)
                    known.fields.update(cls.fields)
        self.callback_types = set()
        for source in sources:
            if not source.public:
                continue
            for m in re.finditer(r"\busing\s+(\w+)\s*=\s*std::function\s*<", source.code):
                # A callback type whose declaration says why its calls need
                # no frame is left out.
                if not re.search(r"//\s*unframed:\s*\S", group_comment(source.lines, line_of(source.code,
                                                                                            m.start()) - 1)):
                    self.callback_types.add(m.group(1))
        self.marked = set()  # (class, name) declared `program code:`
        self.exempt = set()  # (class, name) declared `unframed:`
        for source in sources:
            for cls in source.classes:
                for name, methods in cls.methods.items():
                    for method in methods:
                        block = group_comment(source.lines, method.line - 1)
                        if re.search(r"//\s*program code:", block):
                            self.marked.add((cls.name, name))
                        if re.search(r"//\s*unframed:\s*\S", block):
                            self.exempt.add((cls.name, name))

    def bases(self, name):
        """The class and its bases, nearest first."""
        seen, order, todo = set(), [], [name]
        while todo:
            current = todo.pop(0)
            if current in seen or current not in self.classes:
                continue
            seen.add(current)
            order.append(self.classes[current])
            for base in self.classes[current].bases:
                todo.append(simple_type(base))
        return order

    def find_method(self, cls_name, name):
        for cls in self.bases(cls_name):
            if name in cls.methods:
                return cls, cls.methods[name]
        return None, None

    def program_facing(self, cls_name, name, arguments=None):
        """Whether calling `name` on an object of static type cls_name may
        run a program's code: a virtual that a program may override there."""
        if (cls_name, name) in self.marked:
            return True
        receiver = self.classes.get(cls_name)
        if receiver is None:
            return False
        if not self.derivable(cls_name):
            # A detail class, a final one or one whose constructors are its
            # own: no program derives from it, so its virtuals run the
            # library's code.
            return False
        chain = self.bases(cls_name)
        virtual = False
        for cls in chain:
            if (cls.name, name) in self.exempt:
                return False
            for method in cls.methods.get(name, []):
                low, high = arity(method.params)
                if arguments is not None and not low <= arguments <= high:
                    continue
                if method.final:
                    return False
                if method.virtual:
                    virtual = True
        return virtual

    def subclasses(self, cls_name):
        """The classes that derive from cls_name, directly or not."""
        if not hasattr(self, "_below"):
            self._below = {}
            for cls in self.classes.values():
                for base in cls.bases:
                    self._below.setdefault(simple_type(base), set()).add(cls.name)
        found, todo = set(), [cls_name]
        while todo:
            for sub in self._below.get(todo.pop(), ()):
                if sub not in found:
                    found.add(sub)
                    todo.append(sub)
        return found

    def interface_call(self, cls_name, name):
        """Whether `name` on cls_name is a method of a listener interface
        (a public class of pure virtual methods only)."""
        for cls in self.bases(cls_name):
            if name in cls.methods and cls.public:
                methods = [m for ms in cls.methods.values() for m in ms if m.name != cls.name]
                if methods and all(m.pure for m in methods if not m.name.startswith("~")):
                    return True
        return False

    def derivable(self, cls_name):
        """Whether a program may derive from the class."""
        cls = self.classes.get(cls_name)
        if cls is None or not cls.public or cls.final:
            return False
        constructors = cls.methods.get(cls.name, [])
        usable = [m for m in constructors if not m.deleted]
        return not usable or any(m.access != "private" for m in usable)

    def field_type(self, cls_name, name):
        for cls in self.bases(cls_name):
            if name in cls.fields:
                return cls.fields[name]
        return None


def group_comment(lines, index):
    """The comment that heads the declaration on line `index`: its own, the
    block just above it, or the block above the group of declarations
    (lines without a blank between) that it belongs to."""
    parts = [lines[index]]
    k = index
    while k > 0:
        above = lines[k - 1].strip()
        if not above:
            break
        parts.append(lines[k - 1])
        if above.startswith("//"):
            # The block of comments heading the group.
            j = k - 1
            while j > 0 and lines[j - 1].strip().startswith("//"):
                j -= 1
                parts.append(lines[j])
            break
        k -= 1
    return "\n".join(parts)


def simple_type(text):
    """The class a type names: pointers, references, const, namespaces and
    the common holders taken off."""
    if text is None:
        return None
    t = re.sub(r"\b(const|volatile|mutable|static|inline|constexpr|typename|struct|class)\b", " ", text)
    t = t.replace("&", " ").replace("*", " ").strip()
    while True:
        m = re.match(r"(?:std::)?(shared_ptr|unique_ptr|weak_ptr|optional|atomic|reference_wrapper)\s*<(.*)>$", t,
                     re.S)
        if m:
            t = re.sub(r"\b(const)\b", " ", m.group(2)).replace("*", " ").strip()
            continue
        break
    t = re.sub(r"<.*>$", "", t, flags=re.S).strip()
    if "::" in t:
        t = t.split("::")[-1]
    t = t.strip()
    return t or None


def element_type(text):
    """The element type of a vector, array, deque or span type."""
    if text is None:
        return None
    m = re.search(r"(?:vector|deque|array|span|list|set)\s*<\s*([^,>]+(?:<[^>]*>)?[^,>]*)", text)
    return m.group(1).strip() if m else None


# ---------------------------------------------------------------- calls


class Call:
    def __init__(self, source, position, name, kind, target, function, scope):
        self.source, self.position, self.name = source, position, name
        self.kind = kind  # 'program' or 'library'
        self.target = target  # the library function's key, for 'library'
        self.function, self.scope = function, scope
        self.frame = None
        self.targets = []  # the library's definitions it may reach
        self.listener = False  # a listener interface's method
        self.on_this = False  # made on the object whose member makes it
        self.alternative = None  # for a virtual on this: the library's own

    @property
    def line(self):
        return line_of(self.source.code, self.position)

    def where(self):
        return f"{self.source.rel}:{self.line}"


def innermost(scope, position):
    for child in scope.children:
        if child.start < position < child.end:
            return innermost(child, position)
    return scope


def function_key(scope):
    if scope.cls:
        return scope.cls + "::" + scope.name.split("::")[-1]
    return scope.name.split("::")[-1]


def arity(params):
    """The fewest and most arguments a parameter list takes."""
    items = [p.strip() for p in split_top(params, ",") if p.strip() and p.strip() != "void"]
    if any("..." in p for p in items):
        return 0, 99
    return sum(1 for p in items if "=" not in p), len(items)


def argument_count(code, open_at, pairs):
    close = pairs.get(open_at)
    if close is None:
        return 0
    inner = code[open_at + 1:close]
    return len([a for a in split_top(inner, ",") if a.strip()])


class Analysis:
    def __init__(self, model):
        self.model = model
        # Library functions by key (Class::name or name) -> [Scope, Source].
        self.definitions = {}
        for source in model.sources:
            for function in source.functions:
                self.definitions.setdefault(function_key(function), []).append((function, source))
        self.arguments = 0  # of the call being resolved
        self.names = set()
        for cls in model.classes.values():
            self.names.update(cls.methods)
        self.calls = []
        for source in model.sources:
            self.find_calls(source)
        self.bind_construction()

    def bind_construction(self):
        """Functions that only constructors call on their own object, and
        those that only such functions call so, run while the object is
        built: a virtual called there on the object is the library's own."""
        sites, scopes = {}, {}
        for call in self.calls:
            for target in call.targets + (call.alternative.targets if call.alternative else []):
                sites.setdefault(id(target), []).append(call)
                scopes[id(target)] = target
        building = set()
        changed = True
        while changed:
            changed = False
            for key, found in sites.items():
                if key in building or self.callable_outside(scopes[key]):
                    continue
                if all(c.on_this and (self.in_construction(c.scope) or id(c.function) in building) for c in found):
                    building.add(key)
                    changed = True
        self.building = building
        calls = []
        for call in self.calls:
            if call.kind == "program" and call.on_this and id(call.function) in building:
                if call.alternative is not None:
                    calls.append(call.alternative)
                continue
            calls.append(call)
        self.calls = calls

    def callable_outside(self, function):
        """Whether a program may call the function: a public member of a
        public class, or a free function of a public header."""
        if not function.cls:
            return False
        cls = self.model.classes.get(function.cls)
        if cls is None or not cls.public:
            return False
        return cls.access.get(function.name.split("::")[-1], "private") == "public"

    # ---- types

    def variable_type(self, source, scope, name, position, fields=True):
        """The declared type of a name seen at `position`: a parameter or
        local of the enclosing lambdas and function, a field of the class."""
        code = source.code
        s = scope
        while s is not None and s.kind != "namespace" and s.kind != "class":
            if s.kind in ("function", "lambda") and s.params:
                t = declared_in(s.params + ",", name)
                if t:
                    return t
            if s.kind in ("function", "lambda", "block", "init"):
                body = code[s.start + 1:position] if s.start < position else ""
                t = declared_in(body, name, last=True)
                if t:
                    if t in ("auto", "const auto"):
                        return self.auto_type(source, s, body, name, position)
                    return t
                if s.kind == "block" and s.head.startswith(("for", "if", "while", "switch", "catch")):
                    head = s.head
                    t = declared_in(head + ";", name)
                    if t:
                        if simple_type(t) == "auto":
                            m = re.search(r"\b" + re.escape(name) + r"\s*:\s*(.*)\)\s*$", head, re.S)
                            if re.search(r"\b" + re.escape(name) + r"\s*=", head):
                                return self.auto_type(source, s, head[head.find("(") + 1:] + ";", name, position)
                            if m:
                                container = self.expression_type(source, s, m.group(1).strip(), position)
                                return element_type(container) or container
                            return None
                        return t
            if s.kind == "function":
                break
            s = s.parent
        if not fields:
            return None
        function = scope.function
        if function is not None and function.cls:
            t = self.model.field_type(function.cls, name)
            if t:
                return t
        cls = enclosing(scope, "class")
        if cls is not None:
            t = self.model.field_type(cls.name, name)
            if t:
                return t
        # A file's own global.
        t = declared_in(code[:scope.start if scope.start > 0 else 0], name, last=True)
        return t

    def auto_type(self, source, scope, body, name, position):
        m = None
        for m in re.finditer(r"\bauto\s*[*&]*\s*" + re.escape(name) + r"\s*=\s*([^;]*);", body):
            pass
        if m is None:
            return None
        value = m.group(1).strip()
        nm = re.match(r"new\s+([\w:]+)", value)
        if nm:
            return nm.group(1) + "*"
        nm = re.match(r"(?:std::)?make_(?:shared|unique)\s*<\s*([\w:]+)", value)
        if nm:
            return nm.group(1) + "*"
        if value.startswith("["):
            return "lambda"
        return self.expression_type(source, scope, value, position)

    def expression_type(self, source, scope, expression, position):
        """The static type (as text) of a simple expression: a name, this,
        member and call chains, *x, x[i], x.get()."""
        e = expression.strip()
        while e.startswith("(") and e.endswith(")") and match_close(e, 0) == len(e) - 1:
            e = e[1:-1].strip()
        if e == "this":
            function = scope.function
            cls = function.cls if function else None
            if cls is None:
                c = enclosing(scope, "class")
                cls = c.name if c else None
            return (cls + "*") if cls else None
        if e.startswith("*"):
            inner = self.expression_type(source, scope, e[1:], position)
            return inner
        if e.startswith("&"):
            return self.expression_type(source, scope, e[1:], position)
        # Split at the last top-level . or -> or [ ... ] or call.
        depth, cut, op = 0, -1, ""
        for k in range(len(e) - 1, -1, -1):
            c = e[k]
            if c in ")]>" and not (c == ">" and k > 0 and e[k - 1] == "-"):
                depth += 1 if c != ">" else 0
            if c in ")]":
                pass
            if c in "([":
                depth -= 1
            if depth == 0:
                if c == "." or (c == ">" and k > 0 and e[k - 1] == "-"):
                    cut, op = (k, ".") if c == "." else (k - 1, "->")
                    break
                if c == ":" and k > 0 and e[k - 1] == ":":
                    cut, op = k - 1, "::"
                    break
        if cut < 0:
            # name, name(...), name[...]
            m = re.match(r"([A-Za-z_]\w*)\s*(.*)$", e, re.S)
            if not m:
                return None
            base, rest = m.group(1), m.group(2).strip()
            if rest.startswith("["):
                t = self.variable_type(source, scope, base, position)
                return element_type(t) or t
            if rest.startswith("("):
                function = scope.function
                if function is not None and function.cls:
                    cls, methods = self.model.find_method(function.cls, base)
                    if methods:
                        return methods[0].ret
                if base in self.model.classes:
                    return base
                for definition, _ in self.definitions.get(base, []):
                    head = strip_template(definition.head)
                    at = head.find(definition.name)
                    if at > 0:
                        return re.sub(r"\b(static|inline|constexpr)\b", "", head[:at]).strip()
                return None
            if rest.startswith("<"):
                return None
            return self.variable_type(source, scope, base, position)
        left, right = e[:cut], e[cut + len(op):]
        m = re.match(r"([A-Za-z_]\w*)\s*(.*)$", right.strip(), re.S)
        if not m:
            return None
        member_name, rest = m.group(1), m.group(2).strip()
        if op == "::":
            owner = simple_type(left)
            if owner in self.model.classes:
                cls, methods = self.model.find_method(owner, member_name)
                if methods and rest.startswith("("):
                    return methods[0].ret
            return None
        left_type = self.expression_type(source, scope, left, position)
        owner = simple_type(left_type)
        if owner is None:
            return None
        if rest.startswith("("):
            if member_name == "get" and owner not in self.model.classes:
                return left_type
            cls, methods = self.model.find_method(owner, member_name)
            if methods:
                return methods[0].ret
            if member_name in ("get", "lock") and left_type:
                return left_type
            return None
        t = self.model.field_type(owner, member_name)
        if rest.startswith("["):
            return element_type(t) or t
        return t

    # ---- finding the calls

    def find_calls(self, source):
        code = source.code
        for match in re.finditer(r"\b([A-Za-z_]\w*)\s*\(", code):
            name = match.group(1)
            if name in KEYWORDS:
                continue
            scope = innermost(source.root, match.start())
            function = scope.function
            if function is None or scope.kind in ("class", "namespace"):
                continue
            if not (function.start < match.start() < function.end):
                continue
            start = match.start(1)
            self.arguments = argument_count(code, match.end() - 1, source.pairs)
            prefix_end = skip_back_space(code, start)
            before2 = code[prefix_end - 2:prefix_end]
            before1 = code[prefix_end - 1:prefix_end]
            call = None
            if before2 == "->" or before1 == ".":
                receiver = receiver_before(code, prefix_end - (2 if before2 == "->" else 1))
                call = self.member_call(source, scope, receiver, name, start)
            elif before2 == "::":
                qualifier = name_before(code, prefix_end - 2)
                call = self.qualified_call(source, scope, qualifier, name, start)
            else:
                # A declaration (`Type name(...)`) is no call.
                if prefix_end > 0 and (code[prefix_end - 1].isalnum() or code[prefix_end - 1] in "_>*&"):
                    word = name_before(code, prefix_end)
                    if word not in ("return", "else", "throw", "co_return", "do") and code[prefix_end - 1] != ">":
                        continue
                    if code[prefix_end - 1] in ">":
                        # x<...>(...) or a template's type: a call of a
                        # template only when a name comes before the <.
                        continue
                call = self.bare_call(source, scope, name, start)
            if call is not None:
                self.calls.append(call)
        # Calls through a member pointer: (object->*member)(...).
        for match in re.finditer(r"\(\s*([\w.>\-*]+?)\s*(->\*|\.\*)\s*(\w+)\s*\)\s*\(", code):
            scope = innermost(source.root, match.start())
            if scope.function is None:
                continue
            pointer = self.variable_type(source, scope, match.group(3), match.start())
            if pointer is None:
                params = scope.function.params
                m = re.search(r"\(\s*(\w+)::\*\s*" + re.escape(match.group(3)) + r"\s*\)", params)
                owner = m.group(1) if m else None
            else:
                m = re.search(r"(\w+)::\*", pointer)
                owner = m.group(1) if m else None
            if owner and self.has_virtuals(owner):
                self.calls.append(Call(source, match.start(), match.group(3), "program", None, scope.function, scope))
        # Calls of callbacks held in a variable: name(...) or (*name)(...).
        for match in re.finditer(r"\(\s*\*\s*(\w+)\s*\)\s*\(", code):
            scope = innermost(source.root, match.start())
            if scope.function is None:
                continue
            t = self.variable_type(source, scope, match.group(1), match.start())
            if t and self.is_callback(t):
                self.calls.append(Call(source, match.start(), match.group(1), "program", None, scope.function, scope))

    def has_virtuals(self, cls_name):
        cls = self.model.classes.get(cls_name)
        if cls is None or not cls.public:
            return False
        return any(m.virtual and not m.final for c in self.model.bases(cls_name) for ms in c.methods.values()
                   for m in ms)

    def is_callback(self, type_text):
        words = set(re.findall(r"\w+", type_text))
        return bool(words & self.model.callback_types)

    def in_construction(self, scope):
        function = scope.function
        if function is None or not function.cls:
            return False
        short = function.name.split("::")[-1]
        return short == function.cls or short == "~" + function.cls

    def member_call(self, source, scope, receiver, name, position):
        t = self.expression_type(source, scope, receiver, position)
        owner = simple_type(t)
        if owner is None or owner not in self.model.classes:
            if t is not None and self.is_callback(t) and name == "operator":
                return Call(source, position, name, "program", None, scope.function, scope)
            if name in self.names and owner is None and self.any_program_facing(name):
                # The receiver's type is unknown: any class's virtual of that
                # name may be meant.
                return Call(source, position, name, "program?", None, scope.function, scope)
            return None
        if self.made_here(source, scope, receiver.strip(), owner, position):
            # Made just before in this function, of a class of the library:
            # the object's type is the one named there.
            cls, methods = self.model.find_method(owner, name)
            return self.library_call(source, scope, cls, name, position, exact=True) if methods else None
        if is_value(t) and receiver.strip() != "this" and not receiver.strip().startswith("*"):
            # An object, not a pointer or reference: its type is the one
            # declared, so the call binds to the library's own code.
            cls, methods = self.model.find_method(owner, name)
            return self.library_call(source, scope, cls, name, position, exact=True) if methods else None
        if receiver.strip() == "this":
            cls, methods = self.model.find_method(owner, name)
            alternative = self.library_call(source, scope, cls, name, position) if methods else None
            if alternative is not None:
                alternative.on_this = True
            if self.in_construction(scope) or not self.model.program_facing(owner, name, self.arguments):
                return alternative
            call = Call(source, position, name, "program", None, scope.function, scope)
            call.on_this, call.alternative = True, alternative
            return call
        if self.model.program_facing(owner, name, self.arguments):
            call = Call(source, position, name, "program", None, scope.function, scope)
            call.listener = self.model.interface_call(owner, name)
            return call
        cls, methods = self.model.find_method(owner, name)
        if methods:
            return self.library_call(source, scope, cls, name, position)
        return None

    def is_method_here(self, scope, name):
        function = scope.function
        cls_name = function.cls if function is not None else None
        if cls_name is None:
            c = enclosing(scope, "class")
            cls_name = c.name if c else None
        return cls_name is not None and self.model.find_method(cls_name, name)[1] is not None

    def made_here(self, source, scope, receiver, owner, position):
        """Whether the receiver (a plain name) was made earlier in the same
        function as an object of exactly its declared class."""
        if not re.fullmatch(r"\w+", receiver) or scope.function is None:
            return False
        before = source.code[scope.function.start:position]
        return bool(re.search(r"\b" + re.escape(receiver) + r"\s*=\s*(?:std::make_unique|std::make_shared)\s*<\s*"
                              + re.escape(owner) + r"\s*>|\b" + re.escape(receiver) + r"\s*=\s*new\s+"
                              + re.escape(owner) + r"\b", before))

    def any_program_facing(self, name):
        return any(self.model.program_facing(cls.name, name) for cls in self.model.classes.values()
                   if name in cls.methods)

    def qualified_call(self, source, scope, qualifier, name, position):
        owner = qualifier.split("::")[-1]
        if owner in self.model.classes:
            if (owner, name) in self.model.marked:
                return Call(source, position, name, "program", None, scope.function, scope)
            cls, methods = self.model.find_method(owner, name)
            if methods:
                # Qualified: the named class's own, never an override.
                return self.library_call(source, scope, cls, name, position, exact=True)
        if (owner + "::" + name) in self.definitions:
            return self.library_key(source, scope, owner + "::" + name, name, position)
        if name in self.definitions and owner not in self.model.classes:
            # A namespace's free function.
            return self.library_key(source, scope, name, name, position)
        return None

    def library_call(self, source, scope, cls, name, position, exact=False):
        key = (cls.name + "::" + name) if cls is not None else name
        return self.library_key(source, scope, key, name, position, exact)

    def library_key(self, source, scope, key, name, position, exact=False):
        """A call of the library's function `key` with as many arguments as
        the call at hand has: the overloads that take them."""
        keys = [key]
        if "::" in key and not exact:
            cls_name, short = key.split("::")
            _, methods = self.model.find_method(cls_name, short)
            if methods and any(m.virtual for m in methods):
                # A virtual: the overrides of the library's classes below.
                keys += [sub + "::" + short for sub in self.model.subclasses(cls_name)]
        definitions = [f for k in keys for f, _ in self.definitions.get(k, [])
                       if arity(f.params)[0] <= self.arguments <= arity(f.params)[1]]
        if not definitions:
            return None
        call = Call(source, position, name, "library", key, scope.function, scope)
        call.targets = definitions
        return call

    def bare_call(self, source, scope, name, position):
        # A callable held in a variable of the function, or else of the
        # class or the file, unless a function of that name is meant.
        t = self.variable_type(source, scope, name, position, fields=False)
        if t is None and name not in self.definitions and not self.is_method_here(scope, name):
            t = self.variable_type(source, scope, name, position)
        if t is not None:
            if self.is_callback(t):
                return Call(source, position, name, "program", None, scope.function, scope)
            return None
        function = scope.function
        cls_name = function.cls if function is not None else None
        if cls_name is None:
            c = enclosing(scope, "class")
            cls_name = c.name if c else None
        if cls_name is not None:
            cls, methods = self.model.find_method(cls_name, name)
            if methods:
                alternative = self.library_call(source, scope, cls, name, position)
                if alternative is not None:
                    alternative.on_this = not all(m.static for m in methods)
                if not self.in_construction(scope) and self.model.program_facing(cls_name, name, self.arguments):
                    if not all(m.static for m in methods):
                        call = Call(source, position, name, "program", None, function, scope)
                        call.on_this, call.alternative = True, alternative
                        return call
                return alternative
        if name in self.definitions:
            return self.library_key(source, scope, name, name, position)
        return None


def is_value(type_text):
    """Whether a declared type names an object itself (no pointer, no
    reference, no holder of a pointer)."""
    if type_text is None:
        return False
    t = type_text.strip()
    if "*" in t or "&" in t or re.search(r"\b(shared_ptr|unique_ptr|weak_ptr|reference_wrapper)\b", t):
        return False
    return not re.match(r"(?:const\s+)?auto\b", t)


def receiver_before(code, end):
    """The expression that ends at `end` (just before . or ->)."""
    i = skip_back_space(code, end)
    start = i
    while i > 0:
        c = code[i - 1]
        if c in ")]":
            open_ = match_back(code, i - 1)
            if open_ is None:
                break
            i = open_
            continue
        if c.isalnum() or c == "_":
            i -= 1
            continue
        if code[i - 2:i] == "->" or code[i - 2:i] == "::":
            i -= 2
            continue
        if c == ".":
            i -= 1
            continue
        if c == "*" and (i < 2 or not (code[i - 2].isalnum() or code[i - 2] in "_)]")):
            i -= 1
            continue
        break
    return code[i:start]


def match_back(code, close):
    depth = 0
    pair = {")": "(", "]": "["}[code[close]]
    for k in range(close, -1, -1):
        if code[k] == code[close]:
            depth += 1
        elif code[k] == pair:
            depth -= 1
            if depth == 0:
                return k
    return None


TYPE_BEFORE = re.compile(r"((?:const\s+)?[A-Za-z_][\w:]*(?:\s*<[^;{}()]*>)?(?:\s*::\s*\w+)?(?:\s+const)?"
                         r"(?:\s*[*&]+\s*|\s+)(?:const\s+)?)$")
_declared = {}


def declared_in(text, name, last=False):
    """The type of the first (or latest) declaration of `name` in text."""
    key = (text, name, last)
    if key in _declared:
        return _declared[key]
    found = None
    for m in re.finditer(r"\b" + re.escape(name) + r"\b(?=\s*(?:[=;,(){\[:]|$))", text):
        window = text[max(0, m.start() - 160):m.start()]
        tm = TYPE_BEFORE.search(window)
        if not tm:
            continue
        t = tm.group(1).strip()
        word = re.match(r"[A-Za-z_]\w*", t).group(0)
        if word in KEYWORDS or word in ("return", "else", "delete", "goto"):
            continue
        if window[:tm.start()].rstrip().endswith(("->", ".")):
            continue
        found = t
        if not last:
            break
    _declared[key] = found
    return found


# ---------------------------------------------------------------- framing


FRAME = re.compile(r"\b(?:(?:util::)?CallFrame\s*<[\w:\s]+>|(?:util::)?FrameOf\s*<[\w:\s]+>|Frame)\s+(\w+)\s*[({]")


class Check:
    def __init__(self, root):
        self.sources = load(root)
        self.model = Model(self.sources)
        self.analysis = Analysis(self.model)
        self.calls = self.analysis.calls
        self._internal = {}
        self.reaching = self.reaching_functions()
        self.reaching_unless_this = self.reaching_functions_unless_this()
        self.wrappers = self.find_wrappers()

    def reaching_by(self, reaches):
        """The definitions one of whose calls `reaches(call, reach)`, where
        `reach` is what was found so far, grown until nothing changes."""
        reach = set()
        by_function = {}
        for call in self.calls:
            by_function.setdefault(id(call.function), []).append(call)
        changed = True
        while changed:
            changed = False
            for key, calls in by_function.items():
                if key not in reach and any(reaches(c, reach) for c in calls):
                    reach.add(key)
                    changed = True
        return reach

    def reaching_functions(self):
        """The library's function definitions that call program code,
        directly or through each other (by identity)."""
        return self.reaching_by(
            lambda c, reach: c.kind.startswith("program") or any(id(t) in reach for t in c.targets))

    def counts(self, call):
        if call.kind.startswith("program"):
            return True
        reach = self.reaching
        if call.on_this and (self.analysis.in_construction(call.scope)
                             or id(call.function) in self.analysis.building):
            # While the object is built its virtuals are the library's own.
            reach = self.reaching_unless_this
        return any(id(t) in reach for t in call.targets)

    def reaching_functions_unless_this(self):
        """The definitions that call program code other than through the
        virtuals of their own object."""
        return self.reaching_by(
            lambda c, reach: (c.kind.startswith("program") and not c.on_this)
            or any(id(t) in (reach if c.on_this else self.reaching) for t in c.targets))

    def find_wrappers(self):
        """Functions that run a callable parameter inside a frame of their
        own: their name -> the parameter's index."""
        wrappers = {}
        changed = True
        while changed:
            changed = False
            for source in self.sources:
                for function in source.functions:
                    name = function.name.split("::")[-1]
                    if name in wrappers:
                        continue
                    params = [p.strip() for p in split_top(function.params, ",")]
                    for index, param in enumerate(params):
                        m = re.search(r"(\w+)\s*(?:=.*)?$", param)
                        if not m or not re.search(r"&&|\bconst\s+\w+\s*&|std::function", param):
                            continue
                        pname = m.group(1)
                        uses = [u.start() for u in re.finditer(r"\b" + re.escape(pname) + r"\b",
                                                               source.code[function.start:function.end])]
                        if not uses:
                            continue
                        if all(self.framed_at(source, function.start + u, wrappers) for u in uses):
                            wrappers[name] = index
                            changed = True
                            break
        return wrappers

    def framed_at(self, source, position, wrappers=None):
        """What frames `position` lexically: a wrapper's name, 'frame', or None."""
        wrappers = self.wrappers if wrappers is None else wrappers
        code = source.code
        scope = innermost(source.root, position)
        function = scope.function
        if function is None:
            return None
        # Inside a wrapper's parentheses?
        i = position
        while True:
            opening = open_paren_before(code, i, function.start, source.pairs)
            if opening is None:
                break
            name = name_before(code, opening).split("::")[-1]
            if name in wrappers:
                return name
            i = opening
        # After a frame made in a block that holds the position.
        holding = set()
        s = scope
        while s is not None and s is not function.parent:
            holding.add(s.start)
            s = s.parent
        visible = []
        blocks = []
        for k in range(function.start, position):
            c = code[k]
            if c == "{":
                blocks.append(k)
            elif c == "}" and blocks:
                blocks.pop()
            elif not blocks or blocks[-1] in holding:
                visible.append(c)
        if FRAME.search("".join(visible)):
            return "frame"
        return None

    # ---- the verdict

    def internal(self, function, source):
        """Whether only the library calls the function: a private member, a
        detail class's, a .cpp file's own."""
        key = id(function)
        if key not in self._internal:
            self._internal[key] = self._is_internal(function, source)
        return self._internal[key]

    def _is_internal(self, function, source):
        key = function_key(function)
        short = function.name.split("::")[-1]
        if function.cls:
            cls = self.model.classes.get(function.cls)
            if cls is None:
                return True
            if not cls.public:
                return True
            return cls.access.get(short, "private") == "private"
        # A free function: internal unless a public header declares it.
        return not any(s.public and re.search(r"\b" + re.escape(short) + r"\s*\(", s.code) for s in self.sources
                       if s.public and key == short)

    def verdicts(self):
        """Each counted call with what frames it (None: nothing)."""
        counted = [c for c in self.calls if self.counts(c)]
        callers, scopes = {}, {}
        for call in self.calls:
            for target in call.targets:
                callers.setdefault(id(target), []).append(call)
                scopes[id(target)] = target
        for call in self.calls:
            call.frame = self.framed_at(call.source, call.position)
        # Framing members: [[nodiscard]], their answer says whether the
        # owner lives, and every call out inside them is framed.
        inside = {}
        for call in counted:
            inside.setdefault(id(call.function), []).append(call)
        framing = set()
        changed = True
        while changed:
            changed = False
            for key, target in scopes.items():
                if key in framing or key not in self.reaching or not self.answers(target):
                    continue
                if all(c.frame is not None for c in inside.get(key, [])):
                    framing.add(key)
                    changed = True
                    for call in callers[key]:
                        if call.frame is None and all(id(t) in framing for t in call.targets) and (
                                all(self.answers_life(t) for t in call.targets) or self.answer_read(call)):
                            call.frame = "framing member " + call.target
        # Functions reached only on framed paths of the library.
        framed_functions = set()
        changed = True
        while changed:
            changed = False
            for key, sites in callers.items():
                if key in framed_functions:
                    continue
                target = scopes[key]
                source = next(s for s in self.sources if target in s.functions)
                if not self.internal(target, source) or not target.cls:
                    continue
                # A frame holds for the owner of its class: a helper of
                # another class, or a free one, frames its own calls.
                if any(site.function.cls != target.cls for site in sites):
                    continue
                if all(site.frame is not None or id(site.function) in framed_functions
                       or site.source.mark_above(site.position, "unframed") for site in sites):
                    framed_functions.add(key)
                    changed = True
        results = []
        for call in counted:
            frame = call.frame
            # A listener is told in a frame of what tells it (a list's
            # delivery, a call out of its owner), whatever framed the caller.
            if frame is None and id(call.function) in framed_functions and not call.listener:
                frame = "framed caller"
            if frame is None:
                reason = call.source.mark_above(call.position, "unframed")
                if reason:
                    frame = "unframed: " + reason
            if frame is None and not call.listener and self.is_tail(call):
                # A call of the library's that frames what it calls, as the
                # last thing the caller does. Program code itself is always
                # called in a frame: its owner's destructor must see it.
                frame = "tail"
            results.append((call, frame))
        return results

    def answers(self, function):
        """Whether a function gives an answer (its return type is not void)."""
        if self.answers_life(function):
            return True
        head = strip_template(function.head)
        name_at = head.find(function.name)
        ret = head[:name_at] if name_at > 0 else ""
        if function.cls and not ret.strip():
            cls, methods = self.model.find_method(function.cls, function.name.split("::")[-1])
            ret = methods[0].ret if methods else ""
        ret = re.sub(r"\b(static|inline|virtual|constexpr|explicit)\b|\[\[[^\]]*\]\]", "", ret).strip()
        return bool(ret) and ret != "void"

    def answer_read(self, call):
        """Whether the caller reads the call's answer (a condition, a
        return, an assignment): it then learns whether the owner lives."""
        code = call.source.code
        first = statement_start(code, call.position)
        prefix = code[first:call.position]
        prefix = re.sub(r"[\w:]+\s*(?:->|\.)\s*$", "", prefix.rstrip())
        return bool(prefix.strip())

    def answers_life(self, function):
        """Whether a function is declared [[nodiscard]] with an answer."""
        head = function.head.replace(" ", "")
        if "[[nodiscard]]" in head and not re.search(r"\]\]void\b", head):
            return True
        if function.cls:
            cls, methods = self.model.find_method(function.cls, function.name.split("::")[-1])
            if methods and all(getattr(m, "nodiscard", False) and m.ret.strip() not in ("void", "") for m in methods):
                return True
        return False

    def is_tail(self, call):
        """Whether the call's statement is the last thing its function does
        on its path. In a lambda only where the lambda is a thread's or a
        queued call's whole work: elsewhere its caller may go on."""
        code = call.source.code
        s = call.scope
        root = call.function
        while s is not call.function:
            if s.kind == "lambda":
                if not self.is_entry(call.source, s):
                    return False
                root = s
                break
            s = s.parent
        first = statement_start(code, call.position)
        if re.match(r"\s*(for|while|do)\b", code[first:call.position]):
            return False
        end = statement_end(code, first, call.source.pairs)
        if end is None:
            return False
        if self.quiet_after(call, root, end):
            return True
        pos = end + 1
        while pos < root.end:
            while pos < root.end and code[pos].isspace():
                pos += 1
            if pos >= root.end:
                return True
            if code[pos] == "}":
                closed = self.scope_ending_at(call.source.root, pos)
                if closed is not None and closed.kind == "block" and re.match(r"(for|while|do)\b", closed.head):
                    return False
                pos += 1
                continue
            if re.match(r"return\b", code[pos:pos + 7]):
                return True
            if re.match(r"continue\s*;", code[pos:pos + 12]):
                return False
            m = re.match(r"break\s*;", code[pos:pos + 10])
            if m:
                holder = innermost(call.source.root, pos)
                while holder is not root and not (holder.kind == "block" and re.match(
                        r"(for|while|do|switch)\b", holder.head)):
                    holder = holder.parent
                if holder is root:
                    return False
                pos = holder.end + 1
                continue
            if re.match(r"(case\b|default\s*:)", code[pos:pos + 10]):
                # Another path of the switch: on to the end of its block.
                holder = innermost(call.source.root, pos)
                pos = holder.end
                continue
            if re.match(r"else\b", code[pos:pos + 5]):
                pos = self.skip_statement(call.source, pos + 4)
                if pos is None:
                    return False
                continue
            return False
        return True

    def quiet_after(self, call, root, end):
        """Whether nothing after the call's statement, up to the end of its
        function (or thread's work), can reach its object: it names no member
        of the class, no `this`, no parameter and no local made before the
        call, but for copies a thread's work captured. Not in a loop."""
        code = call.source.code
        s = call.scope
        while s is not None and s is not root:
            if s.kind == "block" and re.match(r"(for|while|do)\b", s.head):
                return False
            s = s.parent
        rest = code[end + 1:root.end]
        words = set(re.findall(r"(?<![\w.>:])([A-Za-z_]\w*)", rest))
        if "this" in words:
            return False
        cls_name = call.function.cls
        members = set()
        for cls in self.model.bases(cls_name) if cls_name else []:
            members.update(cls.fields)
            members.update(name for name, methods in cls.methods.items() if not all(m.static for m in methods))
        if words & members:
            return False
        before = code[root.start:end + 1]
        params = set(re.findall(r"(\w+)\s*(?:=[^,]*)?(?:,|$)", root.params))
        copies = set()
        if root.kind == "lambda":
            capture = root.head[root.head.find("[") + 1:root.head.find("]")]
            for item in split_top(capture, ","):
                item = item.strip()
                m = re.match(r"([A-Za-z_]\w*)(?:\s*=.*)?$", item)
                if m and m.group(1) != "this":
                    copies.add(m.group(1))
        for word in words - copies:
            if word in params:
                return False
            if declared_in(before, word):
                return False
        return True

    def skip_statement(self, source, pos):
        """The position after the statement (or block) that starts at pos."""
        code = source.code
        while pos < len(code) and code[pos].isspace():
            pos += 1
        if code[pos] == "{":
            return source.pairs.get(pos, pos) + 1
        m = re.match(r"(if|for|while|switch)\s*\(", code[pos:pos + 12])
        if m:
            open_ = pos + m.end() - 1
            close = source.pairs.get(open_)
            if close is None:
                return None
            after = self.skip_statement(source, close + 1)
            if after is None:
                return None
            rest = after
            while rest < len(code) and code[rest].isspace():
                rest += 1
            if m.group(1) == "if" and code.startswith("else", rest):
                return self.skip_statement(source, rest + 4)
            return after
        end = statement_end(code, pos, source.pairs)
        return None if end is None else end + 1

    def scope_ending_at(self, root, pos):
        for scope in walk(root):
            if scope.end == pos:
                return scope
        return None

    def is_entry(self, source, lambda_scope):
        """Whether a lambda is handed to a thread or queued: it runs later
        and alone, so nothing of its maker's follows it."""
        opening = open_paren_before(source.code, lambda_scope.start, 0, source.pairs)
        if opening is None:
            return False
        name = name_before(source.code, opening)
        return name.split("::")[-1] in ("thread", "jthread", "create", "invokeMethod", "singleShot")


def statement_end(code, position, pairs):
    i = position
    depth = 0
    while i < len(code):
        c = code[i]
        if c in "([{":
            close = pairs.get(i)
            if close is None:
                return None
            i = close + 1
            continue
        if c in ")]}":
            return i - 1 if c == "}" else None
        if c == ";":
            return i
        i += 1
    return None


def open_paren_before(code, position, floor, pairs):
    """The ( still open at position, innermost, not before floor."""
    i = position - 1
    while i > floor:
        c = code[i]
        if c in ")]}":
            j = pairs.get(i)
            if j is None:
                return None
            i = j - 1
            continue
        if c == "(":
            return i
        if c in "[{":
            pass
        i -= 1
    return None


def run(root, listing=False, out=print):
    check = Check(pathlib.Path(root))
    failures = []
    for call, frame in sorted(check.verdicts(), key=lambda r: (r[0].source.rel, r[0].position)):
        what = "calls program code" if call.kind == "program" else (
            "may call program code (receiver unknown)" if call.kind == "program?" else "calls out through")
        if listing:
            target = call.target or call.name
            out(f"{call.where()}: {function_key(call.function)} {what} {target}: {frame or 'UNFRAMED'}")
        if frame is None:
            failures.append(f"{call.where()}: {function_key(call.function)} {what} {call.target or call.name}() "
                            "outside a framed path: make it a call out (util::callOut, a util::CallFrame of its "
                            "owner), or say in a comment `unframed: <why>` why it needs none")
    for failure in failures:
        out(failure)
    return failures


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    failures = run(sys.argv[1], "--list" in sys.argv[2:])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
