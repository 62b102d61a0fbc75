#!/usr/bin/env python3
"""Each function is declared in a header of the folder that defines it.

For every global function the object files of our libraries define (nm, strong text
symbols, demangled), the headers of the source tree that declare it by name must all lie in
the folder of the source file that defines it. Headers in include/ are the exception: they
declare the entry points that another folder defines by contract (the FMI 2.0 functions,
the model call, the message entry). Inline functions and template instances (weak symbols)
are defined in the header that declares them and are not looked at.

Arguments (from tests/CMakeLists.txt):
  --source ROOT       the source tree; its headers are read, but none under tests/, a build
                      folder or a hidden folder
  --objects OBJECTS   a target's object files, comma-separated (once a target); the path
                      below CMakeFiles/<target>.dir/ is the source file's
Exits 1 and names every declaration out of place, 0 when there is none.
"""
import argparse
import os
import re
import subprocess
import sys

CONTRACT_FOLDER = "include"
# Words before a name that make it a call, not a declaration.
STATEMENT_WORDS = {"return", "else", "case", "default", "throw", "new", "delete", "goto",
                   "do", "sizeof", "co_return", "co_yield", "co_await"}


def source_of(obj):
    """The source file (relative to the tree) an object file was compiled from."""
    match = re.search(r"CMakeFiles/[^/]+\.dir/(.+)\.o(bj)?$", obj)
    if match is None:
        sys.exit(f"declarations: cannot tell the source file of {obj}")
    return match.group(1)


def base_name(demangled):
    """foo for `ns::foo(int)`, `Type::foo<int>(int) const`, `foo`; None for operators and
    other symbols without a plain name."""
    depth, cut = 0, len(demangled)
    for k, ch in enumerate(demangled):
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth -= 1
        elif ch == "(" and depth == 0:
            cut = k
            break
    head = demangled[:cut]
    head = re.sub(r"<.*>$", "", head)  # template arguments of the function itself
    name = head.split("::")[-1].strip()
    if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name) or name.startswith("operator"):
        return None
    return name


def defined_functions(objects):
    """{name: set of source files} of the strong text symbols of the object files."""
    defined = {}
    for obj in objects:
        out = subprocess.run(["nm", "-g", "-C", "--defined-only", obj], check=True,
                             capture_output=True, text=True).stdout
        for line in out.splitlines():
            fields = line.split(None, 2)
            if len(fields) < 3 or fields[1] != "T":
                continue
            name = base_name(fields[2])
            if name is not None:
                defined.setdefault(name, set()).add(source_of(obj))
    return defined


def headers(root):
    for folder, subfolders, files in os.walk(root):
        relative = os.path.relpath(folder, root)
        if relative == ".":
            subfolders[:] = [d for d in subfolders
                             if d != "tests" and not d.startswith(("build", "."))]
        for f in files:
            if f.endswith((".h", ".hpp")):
                yield os.path.normpath(os.path.join(relative, f))


def strip_attributes(text):
    """The text without `__attribute__((...))`, nested parentheses included."""
    pieces, k = [], 0
    for match in re.finditer(r"__attribute__\s*\(", text):
        if match.start() < k:
            continue
        pieces.append(text[k:match.start()])
        depth, k = 1, match.end()
        while k < len(text) and depth > 0:
            depth += {"(": 1, ")": -1}.get(text[k], 0)
            k += 1
        pieces.append(" ")
    pieces.append(text[k:])
    return "".join(pieces)


def declaration_text(text):
    """The header's text without comments, string contents, preprocessor lines, attributes
    and linkage specifications, so that only code is searched."""
    text = re.sub(r"//[^\n]*|/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r'"(?:\\.|[^"\\])*"', '""', text)
    text = re.sub(r"'(?:\\.|[^'\\])*'", "''", text)
    text = re.sub(r"^\s*#.*?(?<!\\)$", " ", text, flags=re.M | re.S)
    text = strip_attributes(text)
    text = re.sub(r"\[\[.*?\]\]", " ", text)
    text = re.sub(r'extern\s*""', " ", text)
    text = re.sub(r"\b(public|private|protected)\s*:", " ", text)
    return text


DECLARATION = re.compile(r"(?:^|[;{}])([^;{}()=]*?)\b([A-Za-z_][A-Za-z0-9_]*)\s*\(")


def declared_names(text):
    """Names declared as functions: a name followed by `(` at the start of a statement,
    after a return type (words, `::`, `<>`, `*`, `&`) that is no statement keyword."""
    names = set()
    for prefix, name in DECLARATION.findall(text):
        words = re.findall(r"[A-Za-z_][A-Za-z0-9_]*", prefix)
        if not words or STATEMENT_WORDS & set(words):
            continue
        if re.search(r"[^\w\s:<>,*&]", prefix) or re.search(r"(->|\.)\s*$", prefix):
            continue
        names.add(name)
    return names


def parse(argv):
    parser = argparse.ArgumentParser(description="Functions declared beside their definitions")
    parser.add_argument("--source", required=True)
    parser.add_argument("--objects", action="append", required=True)
    args = parser.parse_args(argv)
    objects = [f for files in args.objects for f in files.split(",") if f]
    return args.source, objects


def main():
    root, objects = parse(sys.argv[1:])
    defined = defined_functions(objects)
    declared_in = {}
    for header in headers(root):
        with open(os.path.join(root, header), encoding="utf-8") as f:
            for name in declared_names(declaration_text(f.read())) & defined.keys():
                declared_in.setdefault(name, []).append(header)

    breaches, undeclared = [], []
    for name in sorted(defined):
        folders = {os.path.dirname(source) for source in defined[name]}
        places = declared_in.get(name, [])
        if not places:
            undeclared.append(name)
        for header in sorted(places):
            folder = os.path.dirname(header)
            if folder in folders or folder.split(os.sep)[0] == CONTRACT_FOLDER:
                continue
            breaches.append(f"{name} is defined in {', '.join(sorted(defined[name]))} "
                            f"but declared in {header}")
    for line in breaches:
        print(line)
    if undeclared:
        print("defined but declared in no header (entry points declared elsewhere by "
              "contract, or no declaration at all): " + ", ".join(undeclared))
    declared = sum(len(p) for p in declared_in.values())
    print(f"{len(defined)} functions defined in {len(objects)} object files, "
          f"{declared} declarations in headers checked, {len(breaches)} out of place")
    if len(defined) == 0 or declared == 0:
        print("nothing was read: no function or no declaration found")
        return 1
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
