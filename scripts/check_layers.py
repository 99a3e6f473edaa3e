#!/usr/bin/env python3
"""Checks that the layers under src/ depend on each other as declared.

Three places say which layer uses which, and they must agree:
  - docs/design.md, the "May use" column of the table of layers ("everything
    above" names every layer of the rows above);
  - CMakeLists.txt, the DEPS of each zvelk_layer() (zv_<layer> names);
  - the #include "<layer>/..." lines of the layer's files, tests included.

Every folder under src/ must be a layer in the table and in CMakeLists.txt;
a layer's DEPS and its row must name the same layers; every layer a file
includes must be declared, and every declared one included somewhere; a
layer may use only layers of the rows above its own, so that dependencies
point one way. The includes of each fuzz target (tests/fuzz/<name>.cc) must
be within the layer CMakeLists.txt links it with and what that layer uses.

The namespace follows the folder too: every namespace a layer's file opens
at the top (named, not a forward declaration of another layer's class) is
the layer's own or nested in it (cli::testing); tests may open others, to
exercise code from outside it.

Prints one line per disagreement and exits 1; silent with 0 when all agree.
Usage: python3 scripts/check_layers.py [repository root, default .]
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def strip_cmake_comments(text):
    return re.sub(r"#[^\n]*", "", text)


def cmake_layers(text):
    """{layer: [declared layers]} in the order of the zvelk_layer() calls."""
    layers = {}
    for m in re.finditer(r"\bzvelk_layer\(\s*([\w-]+)([^)]*)\)", strip_cmake_comments(text)):
        name, rest = m.group(1), m.group(2).split()
        deps = rest[rest.index("DEPS") + 1:] if "DEPS" in rest else []
        layers[name] = [d[3:] for d in deps if d.startswith("zv_")]
    return layers


def fuzz_layers(text):
    """{fuzz target: layer it links}."""
    return {m.group(1): m.group(2)
            for m in re.finditer(r"\bset\(\s*fuzz_layer_(\w+)\s+zv_(\w+)\s*\)",
                                 strip_cmake_comments(text))}


def design_layers(text, problems):
    """[(layer, [layers it may use])] in the order of the table's rows."""
    lines = text.splitlines()
    start = next((i for i, line in enumerate(lines)
                  if re.match(r"\|\s*Folder\s*\|.*\|\s*May use\s*\|\s*$", line)), None)
    if start is None:
        problems.append("docs/design.md: no table of layers (| Folder | Job | May use |)")
        return []
    rows = []
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        m = re.fullmatch(r"`([\w-]+)/`", cells[0])
        if not m:
            problems.append(f"docs/design.md: a row of the table of layers names no folder: {cells[0]}")
            continue
        may_use = cells[-1]
        names = re.findall(r"`([\w-]+)`", may_use)
        if "everything above" in may_use:
            names += [name for name, _ in rows]
        rows.append((m.group(1), names))
    return rows


def included_layers(paths, layer_names):
    """{layer: sorted files that include one of its headers}."""
    used = {}
    for path in paths:
        for inc in INCLUDE.findall(read(path)):
            top = inc.split("/", 1)[0]
            if "/" in inc and top in layer_names:
                used.setdefault(top, []).append(path)
    return used


NAMESPACE_OPEN = re.compile(r"^namespace(?: (\w+)(?:::\w+)*)? \{\s*$")
NAMESPACE_CLOSE = re.compile(r"^\}  // namespace\b")
FORWARD_DECL = re.compile(r"^\s*(class|struct) \w+;\s*$")


def top_namespaces(text):
    """The names of the namespaces a file opens at its top level, forward
    declarations (a block of `class X;` lines only) left out. Relies on the
    closing comments clang-format writes (`}  // namespace x`)."""
    lines = text.splitlines()
    depth, names = 0, []
    for i, line in enumerate(lines):
        m = NAMESPACE_OPEN.match(line)
        if m:
            body = []
            for nxt in lines[i + 1:]:
                if nxt.startswith("}"):
                    break
                if nxt.strip():
                    body.append(nxt)
            if body and all(FORWARD_DECL.match(b) for b in body):
                continue
            if depth == 0 and m.group(1):
                names.append(m.group(1))
            depth += 1
        elif NAMESPACE_CLOSE.match(line) and depth > 0:
            depth -= 1
    return names


def layer_files(root, layer):
    out = []
    for dirpath, _, files in os.walk(os.path.join(root, "src", layer)):
        out += [os.path.join(dirpath, f) for f in files if f.endswith((".h", ".cc", ".h.in"))]
    return sorted(out)


def check(root):
    problems = []
    cmake_text = read(os.path.join(root, "CMakeLists.txt"))
    declared = cmake_layers(cmake_text)
    rows = design_layers(read(os.path.join(root, "docs", "design.md")), problems)
    table = dict(rows)
    order = [name for name, _ in rows]
    folders = sorted(d for d in os.listdir(os.path.join(root, "src"))
                     if os.path.isdir(os.path.join(root, "src", d)) and not d.startswith("."))

    for name in folders:
        if name not in declared:
            problems.append(f"src/{name}: no zvelk_layer({name} ...) in CMakeLists.txt")
        if name not in table:
            problems.append(f"src/{name}: no row in docs/design.md's table of layers")
    for name in sorted(set(declared) | set(table)):
        if name not in folders:
            problems.append(f"src/{name}: declared as a layer, but there is no such folder")

    for name in folders:
        if name not in declared or name not in table:
            continue
        deps, may_use = set(declared[name]), set(table[name])
        for d in sorted(deps - may_use):
            problems.append(f"src/{name}: CMakeLists.txt declares {d}, docs/design.md does not")
        for d in sorted(may_use - deps):
            problems.append(f"src/{name}: docs/design.md lets it use {d}, CMakeLists.txt does not declare it")
        above = order[:order.index(name)]
        for d in sorted(deps | may_use):
            if d not in above:
                problems.append(f"src/{name}: uses {d}, which is not a layer of the rows above it in "
                                "docs/design.md (dependencies point one way)")
        used = included_layers(layer_files(root, name), folders)
        used.pop(name, None)
        for d, paths in sorted(used.items()):
            if d not in deps:
                where = ", ".join(os.path.relpath(p, root) for p in sorted(set(paths)))
                problems.append(f"src/{name}: includes {d} without declaring it ({where})")
        for d in sorted(deps - set(used)):
            problems.append(f"src/{name}: declares {d}, but no file of the layer includes it")
        for path in layer_files(root, name):
            if path.endswith("_test.cc"):
                continue
            for ns in sorted(set(top_namespaces(read(path))) - {name}):
                problems.append(f"{os.path.relpath(path, root)}: namespace {ns} in layer {name} "
                                "(a layer's namespace is its folder's name)")

    def closure(layer, seen):
        if layer in seen or layer not in declared:
            return seen
        seen.add(layer)
        for d in declared[layer]:
            closure(d, seen)
        return seen

    for target, layer in sorted(fuzz_layers(cmake_text).items()):
        path = os.path.join(root, "tests", "fuzz", target + ".cc")
        if not os.path.exists(path):
            continue
        reach = closure(layer, set())
        for d in sorted(set(included_layers([path], folders)) - reach):
            problems.append(f"tests/fuzz/{target}.cc: includes {d}, which its layer {layer} does not reach")
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    problems = check(root)
    for p in problems:
        print("check_layers: " + p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
