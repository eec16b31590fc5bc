#!/usr/bin/env python3
"""Works out what libquillspinner-sdk.so exports: the classes and functions its public headers declare, and the
symbols the web engine module takes from the library that loads it. Writes

  headers.txt     the public headers, "source<TAB>destination" relative to the source and include trees
  exports.map     the linker's version script: those symbols global, everything else local
  undefined.rsp   "-u symbol" for each, so that the linker takes their code from the static libraries
  exports.d       the headers read, for the build's dependencies
"""
import argparse
import os
import re
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
TOKEN = re.compile(r'[A-Za-z_]\w*|::|\S')


def closure(root, entries):
    seen, order, todo = set(), [], list(entries)
    while todo:
        header = todo.pop(0)
        if header in seen:
            continue
        path = os.path.join(root, header)
        if not os.path.isfile(path):
            sys.exit(f"sdk_exports: {header} is not in {root}")
        seen.add(header)
        order.append(header)
        with open(path, encoding="utf-8") as f:
            todo.extend(INCLUDE.findall(f.read()))
    return order


def strip(text):
    text = re.sub(r'//[^\n]*|/\*.*?\*/', ' ', text, flags=re.S)
    text = re.sub(r'R"(\w*)\(.*?\)\1"', '""', text, flags=re.S)
    text = re.sub(r'"(\\.|[^"\\])*"|\'(\\.|[^\'\\])*\'', '""', text)
    return re.sub(r'^\s*#[^\n]*(\\\n[^\n]*)*', ' ', text, flags=re.M)


def declarations(text):
    """Qualified names of the classes defined and the functions declared at namespace scope."""
    classes, functions = set(), set()
    tokens = TOKEN.findall(strip(text))
    scopes = []  # (kind, qualified name)
    pending = None  # (kind, name) of a class, namespace or enum whose body the next "{" opens
    parens = 0
    qualified = lambda name: "::".join([s[1] for s in scopes if s[0] in ("namespace", "class") and s[1]] + [name])
    at_namespace = lambda: all(s[0] == "namespace" for s in scopes)
    i = 0
    while i < len(tokens):
        t = tokens[i]
        nxt = tokens[i + 1] if i + 1 < len(tokens) else ""
        if t == "(":
            parens += 1
        elif t == ")":
            parens -= 1
        elif parens:
            pass
        elif t == "namespace":
            pending = ("namespace", nxt if nxt != "{" else "")
        elif t == "enum":
            pending = ("enum", "")
        elif t in ("class", "struct") and pending is None and re.match(r"[A-Za-z_]", nxt):
            after = tokens[i + 2] if i + 2 < len(tokens) else ""
            if after == "final":
                after = tokens[i + 3] if i + 3 < len(tokens) else ""
            if after in ("{", ":"):
                pending = ("class", nxt)
                classes.add(qualified(nxt))
        elif t == ";":
            pending = None if pending and pending[0] != "class" else pending
        elif t == "{":
            scopes.append(pending or ("block", ""))
            pending = None
        elif t == "}":
            if scopes:
                scopes.pop()
        elif t == "operator" and at_namespace() and pending is None:
            j, name = i + 1, "operator"
            while j < len(tokens) and tokens[j] != "(":
                name += tokens[j]
                j += 1
            functions.add(qualified(name))
            i = j - 1
        elif nxt == "(" and at_namespace() and pending is None and re.match(r"[A-Za-z_]\w*$", t):
            functions.add(qualified(t))
        i += 1
    return classes, functions


def symbols(command):
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    result = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 2 and not line.endswith(":"):
            result[parts[-1]] = parts[-2]
    return result


def demangle(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), check=True, capture_output=True, text=True).stdout
    return dict(zip(names, out.splitlines()))


def public(demangled, classes, functions):
    for prefix in ("vtable for ", "typeinfo for ", "typeinfo name for ", "VTT for "):
        if demangled.startswith(prefix):
            return demangled[len(prefix):] in classes
    for prefix in ("non-virtual thunk to ", "virtual thunk to ", "guard variable for "):
        if demangled.startswith(prefix):
            demangled = demangled[len(prefix):]
    name = demangled.split("(", 1)[0]
    owner = name.rsplit("::", 1)[0] if "::" in name else ""
    return owner in classes or name in functions


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--entry", nargs="+", required=True, help="first: the header at the top of the tree")
    parser.add_argument("--archive", nargs="+", required=True)
    parser.add_argument("--module", nargs="*", default=[])
    args = parser.parse_args()

    headers = closure(args.root, args.entry)
    classes, functions = set(), set()
    for header in headers:
        with open(os.path.join(args.root, header), encoding="utf-8") as f:
            c, fn = declarations(f.read())
        classes |= c
        functions |= fn

    defined = {}
    for archive in args.archive:
        for name, kind in symbols(["nm", "-g", "--defined-only", archive]).items():
            defined.setdefault(name, kind)
    names = sorted(defined)
    readable = demangle(names)
    exported = {n for n in names if public(readable[n], classes, functions)}
    # The module resolves these against the program that loads it: here, this library.
    for module in args.module:
        exported |= {n for n, kind in symbols(["nm", "-D", "--undefined-only", module]).items() if n in defined}

    def write(name, text):
        path = os.path.join(args.out, name)
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(path + ".tmp", path)

    tree = [(args.entry[0], os.path.basename(args.entry[0]))] + [(h, h) for h in headers[1:]]
    write("headers.txt", "".join(f"{src}\t{dst}\n" for src, dst in tree))
    # Strong definitions only are pulled in: a weak one is an inline copy that every user has anyway.
    strong = sorted(n for n in exported if defined[n] not in ("W", "V", "w", "v", "u"))
    write("undefined.rsp", "".join(f"-u {n}\n" for n in strong))
    # Any header of the tree changes what is public: the build reruns this when one does.
    write("exports.d", os.path.join(args.out, "headers.txt").replace(" ", "\\ ") + ": " + " ".join(
        os.path.join(os.path.abspath(args.root), h).replace(" ", "\\ ") for h in headers) + "\n")
    write("exports.map", "{\n  global:\n" + "".join(f"    {n};\n" for n in sorted(exported)) + "  local: *;\n};\n")


if __name__ == "__main__":
    main()
