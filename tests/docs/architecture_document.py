#!/usr/bin/env python3
"""The design document names only what exists.

Every path in backticks (a name with a slash, or a file name with an extension) must be a
file or folder of the tree; paths into a build folder (build/...) are left out, since they
exist only once built. Every row of a request's road (a table whose columns start with
"#", "file", "function") names a function, record or macro that the named file defines.

Arguments: the repository root, the document. Exits 1 and names every miss, 0 when there
is none.
"""
import os
import re
import subprocess
import sys

EXTENSIONS = (".cpp", ".h", ".md", ".sh", ".py", ".txt", ".xml", ".map")


def tracked_files(root):
    out = subprocess.run(["git", "-C", root, "ls-files"], capture_output=True, text=True)
    if out.returncode == 0 and out.stdout:
        return out.stdout.split()
    # Not a checkout (a source archive): every file below the root.
    files = []
    for folder, _, names in os.walk(root):
        files += [os.path.relpath(os.path.join(folder, n), root) for n in names]
    return files


def defines(text, name):
    """The file defines (or declares as a record) the name: a function head, a record, a
    constructor-like macro use is not enough."""
    pattern = (r"(^|[\s*&:])" + re.escape(name) + r"\s*\(" + "|" +
               r"\b(struct|class|enum)\s+" + re.escape(name) + r"\b")
    return re.search(pattern, text, re.MULTILINE) is not None


def main():
    root, document = sys.argv[1], sys.argv[2]
    text = open(document, encoding="utf-8").read()
    files = tracked_files(root)
    basenames = {os.path.basename(f) for f in files}
    misses = []

    for token in sorted(set(re.findall(r"`([^`\s]+)`", text))):
        if token.startswith("build"):
            continue
        if "/" in token:
            if not os.path.exists(os.path.join(root, token.rstrip("/"))):
                misses.append(f"no such path: {token}")
        elif token.endswith(EXTENSIONS) and token not in basenames:
            misses.append(f"no such file: {token}")

    rows = 0
    for line in text.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 3 or not cells[0].isdigit():
            continue
        path = cells[1].strip("`")
        name = cells[2].strip("`")
        rows += 1
        full = os.path.join(root, path)
        if not os.path.isfile(full):
            misses.append(f"road row {cells[0]}: no such file {path}")
        elif not defines(open(full, encoding="utf-8").read(), name):
            misses.append(f"road row {cells[0]}: {path} does not define {name}")

    if rows == 0:
        misses.append("the document has no road of a request")
    for miss in misses:
        print(miss)
    print(f"{rows} road rows checked, {len(misses)} misses")
    return 1 if misses else 0


if __name__ == "__main__":
    sys.exit(main())
