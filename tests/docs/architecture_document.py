#!/usr/bin/env python3
"""The design document names only what exists, and its roads follow the calls.

names: every path in backticks (a name with a slash, or a file name with an extension) must
be a file or folder of the tree; paths into a build folder (build/...) are left out, since
they exist only once built. Every row of a request's road (a table whose columns start with
"#", "file", "function") names a function that the named file defines (a parameter list
followed by a body). And no file name occurs twice under tests/, since a test file is found
by its name alone.

roads: the column "called by" of each road says how its row's function is reached, and the
code must say the same:
  N                    the function of row N calls this row's function (or hands it on, as
                       the exports hand their internal function to a forwarding template);
  N through `helper`   the function of row N calls helper, defined in row N's file, which
                       calls this row's function; "N through `helper` in `path`" when the
                       helper is defined in another file;
  back in N            the road returns to row N: this row names row N's function again;
  anything else        (the host, the solver library) is not checked.
A call is found textually: the body of the caller's definition (its braces matched, with
comments and literals left out) names the callee as a whole word.

Arguments: the repository root, the document, and the check (names or roads). Exits 1 and
names every miss, 0 when there is none.
"""
import os
import re
import subprocess
import sys

EXTENSIONS = (".cpp", ".h", ".md", ".sh", ".py", ".txt", ".xml", ".map", ".cmake")


def tracked_files(root):
    out = subprocess.run(["git", "-C", root, "ls-files"], capture_output=True, text=True)
    if out.returncode == 0 and out.stdout:
        return out.stdout.split()
    # Not a checkout (a source archive): every file below the root.
    files = []
    for folder, _, names in os.walk(root):
        files += [os.path.relpath(os.path.join(folder, n), root) for n in names]
    return files


def road_tables(text):
    """Each road of the document: its header cells and its rows, each row a list of cells."""
    tables, table = [], None
    for line in text.splitlines() + [""]:
        if not line.lstrip().startswith("|"):
            if table is not None and table["header"][:3] == ["#", "file", "function"]:
                tables.append(table)
            table = None
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if table is None:
            table = {"header": cells, "rows": []}
        elif cells[0].isdigit():
            table["rows"].append(cells)
    return tables


def code_only(text):
    """The source with comments, string and character literals blanked (newlines kept)."""
    pattern = r"//[^\n]*|/\*.*?\*/|\"(?:\\.|[^\"\\\n])*\"|'(?:\\.|[^'\\\n])*'"
    return re.sub(pattern, lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.DOTALL)


def matching(code, start, opening, closing):
    """The index just past the bracket that closes the one at start; -1 when unbalanced."""
    depth = 0
    for k in range(start, len(code)):
        if code[k] == opening:
            depth += 1
        elif code[k] == closing:
            depth -= 1
            if depth == 0:
                return k + 1
    return -1


def bodies(code, name):
    """The bodies of every definition of the function name in the code: the parameter list
    is followed (after noexcept, const and the like) by an opening brace."""
    found = []
    for head in re.finditer(r"\b" + re.escape(name) + r"\s*\(", code):
        after = matching(code, head.end() - 1, "(", ")")
        if after < 0:
            continue
        tail = re.match(r"(\s|\bnoexcept\b|\bconst\b|\boverride\b|\bfinal\b)*\{", code[after:])
        if tail is None:
            continue
        opening = after + tail.end() - 1
        end = matching(code, opening, "{", "}")
        if end > 0:
            found.append(code[opening:end])
    return found


def bodies_in(root, path, name):
    """The bodies of the definitions of name in the file path; None when there is no file."""
    full = os.path.join(root, path)
    if not os.path.isfile(full):
        return None
    return bodies(code_only(open(full, encoding="utf-8").read()), name)


def calls(root, path, caller, callee):
    """None when the definition of caller in path names callee, else what is wrong."""
    found = bodies_in(root, path, caller)
    if found is None:
        return f"no such file {path}"
    if not found:
        return f"no definition of {caller} in {path}"
    word = re.compile(r"(?<!\w)" + re.escape(callee) + r"(?!\w)")
    if not any(word.search(body) for body in found):
        return f"{caller} in {path} does not call {callee}"
    return None


def check_names(root, text):
    misses = []
    files = tracked_files(root)
    basenames = {os.path.basename(f) for f in files}
    for token in sorted(set(re.findall(r"`([^`\s]+)`", text))):
        if token.startswith("build"):
            continue
        if "/" in token:
            if not os.path.exists(os.path.join(root, token.rstrip("/"))):
                misses.append(f"no such path: {token}")
        elif token.endswith(EXTENSIONS) and token not in basenames:
            misses.append(f"no such file: {token}")

    # A test file is found by its name alone: no name occurs twice under tests/.
    seen = {}
    for f in files:
        if f.startswith("tests/"):
            seen.setdefault(os.path.basename(f), []).append(f)
    for name, paths in sorted(seen.items()):
        if len(paths) > 1:
            misses.append(f"file name {name} occurs twice under tests/: {', '.join(paths)}")

    rows = [row for table in road_tables(text) for row in table["rows"]]
    for cells in rows:
        path, name = cells[1].strip("`"), cells[2].strip("`")
        found = bodies_in(root, path, name)
        if found is None:
            misses.append(f"road row {cells[0]}: no such file {path}")
        elif not found:
            misses.append(f"road row {cells[0]}: {path} does not define {name}")
    if not rows:
        misses.append("the document has no road of a request")
    print(f"{len(rows)} road rows checked")
    return misses


def check_roads(root, text):
    misses, checked = [], 0
    tables = road_tables(text)
    if not tables:
        misses.append("the document has no road of a request")
    for number, table in enumerate(tables, 1):
        if "called by" not in table["header"]:
            misses.append(f"road {number}: no column 'called by'")
            continue
        column = table["header"].index("called by")
        rows = {int(cells[0]): cells for cells in table["rows"]}
        for cells in table["rows"]:
            where = f"road {number}, row {cells[0]}"
            name = cells[2].strip("`")
            how = cells[column] if column < len(cells) else ""
            call = re.fullmatch(r"(\d+)(?: through `(\w+)`(?: in `([\w/.]+)`)?)?", how)
            back = re.fullmatch(r"back in (\d+)", how)
            if call is None and back is None:
                if re.match(r"\d|back in", how):
                    misses.append(f"{where}: cannot read 'called by' cell '{how}'")
                continue
            caller_row = rows.get(int((call or back).group(1)))
            if caller_row is None:
                misses.append(f"{where}: no row {(call or back).group(1)}")
                continue
            path, caller = caller_row[1].strip("`"), caller_row[2].strip("`")
            checked += 1
            if back is not None:
                if caller != name:
                    misses.append(f"{where}: goes back to row {back.group(1)}, "
                                  f"which names {caller}, not {name}")
                continue
            helper_path = call.group(3) or path
            steps = [(path, caller, call.group(2)), (helper_path, call.group(2), name)] \
                if call.group(2) else [(path, caller, name)]
            for step_path, step_caller, step_callee in steps:
                problem = calls(root, step_path, step_caller, step_callee)
                if problem is not None:
                    misses.append(f"{where}: {problem}")
    print(f"{checked} road steps checked")
    return misses


def main():
    root, document, check = sys.argv[1], sys.argv[2], sys.argv[3]
    text = open(document, encoding="utf-8").read()
    misses = {"names": check_names, "roads": check_roads}[check](root, text)
    for miss in misses:
        print(miss)
    print(f"{len(misses)} misses")
    return 1 if misses else 0


if __name__ == "__main__":
    sys.exit(main())
