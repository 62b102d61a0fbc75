#!/usr/bin/env python3
"""The libraries' dependencies point one way, and the symbols show it.

For each of our static libraries, every symbol it needs that another of our libraries
defines must come from a library it depends on (directly or through one); the declared
dependencies must have no cycle; no symbol is defined in two of our libraries (or in a
library and a model). The one
exception is the generated model: the model entry and the FMI layer call the entry points
of include/model_interface.h, which the model's object files provide; a model's own needs
must be met by the libraries it depends on.

Arguments (from tests/CMakeLists.txt):
  --interface HEADER                   the header that declares the model's entry points
  --library NAME ARCHIVE DEPS          DEPS: the target's link libraries, comma-separated
  --model NAME OBJECTS DEPS            OBJECTS: comma-separated object files
Exits 1 and names every breach, 0 when there is none.
"""
import re
import subprocess
import sys

DEFINED = set("TDBRCGSi")       # strong definitions
WEAK_DEFINED = set("WVu")       # inline functions, template instances: may repeat


def read_symbols(paths):
    """Defined (strong and weak) and undefined global symbols of archives or objects."""
    out = subprocess.run(["nm", "-g", "-P", "--no-sort", *paths], check=True,
                         capture_output=True, text=True).stdout
    strong, weak, undefined = set(), set(), set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 2 or line.endswith(":"):
            continue  # an archive member's heading
        name, kind = fields[0], fields[1]
        if kind in DEFINED:
            strong.add(name)
        elif kind in WEAK_DEFINED:
            weak.add(name)
        elif kind == "U":
            undefined.add(name)
    return strong, weak, undefined - strong - weak


def parse(argv):
    interface, units = None, []
    k = 0
    while k < len(argv):
        if argv[k] == "--interface":
            interface = argv[k + 1]
            k += 2
        elif argv[k] in ("--library", "--model"):
            name, files, deps = argv[k + 1:k + 4]
            units.append({"name": name, "model": argv[k] == "--model",
                          "files": [f for f in files.split(",") if f],
                          "deps": [d for d in deps.split(",") if d]})
            k += 4
        else:
            sys.exit(f"layer_symbols: unknown argument {argv[k]}")
    return interface, units


def closure(name, direct, libraries, trail=()):
    """Every library that name depends on; exits on a cycle."""
    if name in trail:
        sys.exit("layer_symbols: dependency cycle " + " -> ".join(trail + (name,)))
    below = set()
    for dep in direct[name]:
        if dep in libraries:
            below |= {dep} | closure(dep, direct, libraries, trail + (name,))
    return below


def main():
    interface, units = parse(sys.argv[1:])
    with open(interface) as f:
        entry_points = set(re.findall(r"[A-Za-z_][A-Za-z0-9_]*", f.read()))
    libraries = {u["name"] for u in units if not u["model"]}
    direct = {u["name"]: u["deps"] for u in units}
    for u in units:
        u["strong"], u["weak"], u["undefined"] = read_symbols(u["files"])
        u["below"] = closure(u["name"], direct, libraries)

    breaches = [f"{u['name']} defines no symbol: nm read nothing from it"
                for u in units if not u["strong"]]
    owner = {}
    for u in units:
        if u["model"]:
            continue
        for symbol in u["strong"]:
            if symbol in owner:
                breaches.append(f"{symbol} is defined in {owner[symbol]} and in {u['name']}")
            owner[symbol] = u["name"]
    model_symbols = set()
    for u in units:
        if u["model"]:
            model_symbols |= u["strong"] | u["weak"]
            for symbol in sorted(u["strong"] & owner.keys()):
                breaches.append(f"{symbol} is defined in {owner[symbol]} and in {u['name']}")

    checked = 0
    for u in units:
        for symbol in sorted(u["undefined"]):
            home = owner.get(symbol)
            if home is not None:
                checked += 1
                if home not in u["below"]:
                    breaches.append(f"{u['name']} needs {symbol} from {home}, "
                                    f"which it does not depend on")
            elif symbol in model_symbols and not u["model"]:
                if symbol not in entry_points:
                    breaches.append(f"{u['name']} needs {symbol} from the model, which is "
                                    f"no entry point of {interface}")

    if checked == 0:
        breaches.append("no library needs anything of another: the symbols were not read")
    for line in breaches:
        print(line)
    names = ", ".join(sorted(u["name"] for u in units))
    print(f"{checked} needs of one library or model from another checked, "
          f"{len(breaches)} breaches, among {names}")
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
