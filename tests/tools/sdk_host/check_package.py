#!/usr/bin/env python3
"""The SDK as another application gets it: installs the package into a fresh prefix, builds sdk_host with
`pkg-config --cflags --libs quillspinner-sdk` alone, runs it offscreen against a library in a test home (and in its
own data folder), and checks that the library exports nothing its headers and its web engine module do not need."""
import argparse
import glob
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

GROUP_CONTAINER = "Groups/group.com.veltoworks.qstouch/Library/Application Support/Quillspinner"
PACKAGE = "Settings.quillspinnersettings"
# The linker's own markers, present in every shared library.
LINKER_SYMBOLS = {"_init", "_fini", "_edata", "_end", "__bss_start"}

failures = []


def check(condition, message):
    print(("ok    " if condition else "FAIL  ") + message, flush=True)
    if not condition:
        failures.append(message)


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        sys.exit(f"{shlex.join(command)} failed ({result.returncode}):\n{result.stdout}\n{result.stderr}")
    return result.stdout


def dynamic_symbols(path, undefined):
    out = run(["nm", "-D", "--undefined-only" if undefined else "--defined-only", path])
    # Only global and weak symbols leave the library: local ones listed are not bound to by anyone, and unique ones
    # (inline variables of the standard library) stay global whatever the version script says.
    names = [line.split()[-1] for line in out.splitlines()
             if line.strip() and (line.split()[-2].isupper() or line.split()[-2] in "wv")]
    readable = run(["c++filt"], input="\n".join(names)).splitlines()
    return {name: re.sub(r"@.*$", "", pretty) for name, pretty in zip(names, readable)}


def declared_names(include_dir):
    classes, functions = set(), set()
    for path in glob.glob(os.path.join(include_dir, "**", "*.h"), recursive=True):
        text = open(path, encoding="utf-8").read()
        classes |= set(re.findall(r"\b(?:class|struct)\s+(\w+)\s*(?:final\s*)?[:{]", text))
        functions |= set(re.findall(r"\b(\w+)\s*\(", text))
    return classes, functions


def components(name):
    # Drops template arguments, then splits the qualified name.
    depth, plain = 0, ""
    for c in name:
        depth += c == "<"
        if depth == 0:
            plain += c
        depth -= c == ">" and depth > 0
    return plain.split("::")


def owned_by_headers(pretty, classes, functions):
    special = re.match(r"(vtable|typeinfo|typeinfo name|VTT) for (.*)", pretty)
    if special:
        return components(special.group(2))[-1] in classes
    pretty = re.sub(r"^(non-virtual thunk to|virtual thunk to|guard variable for) ", "", pretty)
    parts = components(pretty.split("(", 1)[0])
    return (len(parts) >= 2 and parts[-2] in classes) or parts[-1] in functions


def check_engine(tmp, home, libdir, module, host, lsan_suppressions):
    """The web engine module is loaded from beside the library, as installed."""
    runtime = os.path.join(tmp, "runtime-web")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    web_env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime, QUILLSPINNER_HOME=home,
                   LD_LIBRARY_PATH=libdir + os.pathsep + os.environ.get("LD_LIBRARY_PATH", ""),
                   ASAN_OPTIONS="new_delete_type_mismatch=0", QTWEBENGINE_DISABLE_SANDBOX="1")
    if lsan_suppressions:
        web_env["LSAN_OPTIONS"] = "suppressions=" + lsan_suppressions
    result = json.loads(run([host, "--web"], env=web_env, timeout=120).strip().splitlines()[-1])
    check(result["webView"], f"the host makes a web view ({result['error']})")
    check(os.path.realpath(result["module"]) == os.path.realpath(module),
          f"the engine module comes from beside the library ({result['module']})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--host-source", required=True)
    parser.add_argument("--settings-peer", required=True)
    parser.add_argument("--cxx", default="c++")
    parser.add_argument("--engine-lsan-suppressions", help="for the run that starts the browser engine")
    parser.add_argument("--no-engine", action="store_true")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()

    tmp = tempfile.mkdtemp(prefix="qs-sdk-package-")
    prefix = os.path.join(tmp, "prefix")
    run(["cmake", "--install", args.build, "--prefix", prefix, "--component", "quillspinner-sdk"])
    pc_files = glob.glob(os.path.join(prefix, "**", "pkgconfig", "quillspinner-sdk.pc"), recursive=True)
    check(len(pc_files) == 1, "quillspinner-sdk.pc installed")
    libdir = os.path.dirname(os.path.dirname(pc_files[0]))
    library = os.path.join(libdir, "libquillspinner-sdk.so.1")
    module = os.path.join(libdir, "libplatform_ui_webengine.so")
    check(os.path.exists(library), "libquillspinner-sdk.so.1 installed")
    check(os.path.exists(module), "the web engine module installed beside it")
    check(os.path.exists(os.path.join(libdir, "libplatform_services_sound.so")), "the sound module installed beside it")
    check(os.access(os.path.join(libdir, "quillspinner-scripts"), os.X_OK), "the script helper installed beside it")
    include_dir = os.path.join(prefix, "include", "quillspinner-sdk")
    check(os.path.exists(os.path.join(include_dir, "VLQSDelegateController.h")), "the entry header installed")
    check(not os.path.exists(os.path.join(include_dir, "Common", "Library", "VLQSSnippetsController.h")),
          "the store's header is not public")
    for former in ("TextView.h", "TextField.h", "SearchBar.h", "WebView.h"):
        check(os.path.exists(os.path.join(include_dir, "Platform", "UI", former)),
              f"Platform/UI/{former} still includes the moved header")

    # The host is built from the installed tree with pkg-config's flags alone.
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.dirname(pc_files[0]))
    flags = shlex.split(run(["pkg-config", "--cflags", "--libs", "quillspinner-sdk"], env=env))
    host = os.path.join(tmp, "sdk_host")
    run([args.cxx, args.host_source, "-o", host] + flags, env=env)
    check(os.path.exists(host), "sdk_host builds with pkg-config --cflags --libs quillspinner-sdk")

    # What leaves the library: what its headers declare, and what the module takes from its loader.
    exported = dynamic_symbols(library, False)
    module_needs = set(dynamic_symbols(module, True))
    classes, functions = declared_names(include_dir)
    leaks = sorted(pretty for name, pretty in exported.items()
                   if name not in LINKER_SYMBOLS and name not in module_needs
                   and not owned_by_headers(pretty, classes, functions))
    print(f"      {len(exported)} symbols exported, {len(module_needs & set(exported))} of them for the module")
    check(not leaks, "no symbol leaks beyond the public headers" + ("".join("\n      " + l for l in leaks[:20])))
    ours = {n for n, p in dynamic_symbols(module, True).items()
            if re.match(r"(ui|platform)::|(vtable|typeinfo) for (ui|platform)::", p)}
    missing = sorted(ours - set(exported))
    check(not missing, "the library exports every symbol of ours the web engine module takes" + "".join(
        "\n      " + m for m in missing[:20]))
    for internal in ("VLQSSnippetsController::snippetsController()", "platform::DropboxClient"):
        check(not any(p.startswith(internal) for p in exported.values()), f"{internal} is not exported")

    # Runs it offscreen: typing in each text object expands a snippet from the library in its home.
    def expand(home_env, library_root, label):
        os.makedirs(os.path.join(library_root, GROUP_CONTAINER), exist_ok=True)
        run([args.settings_peer, "replace", os.path.join(library_root, GROUP_CONTAINER, PACKAGE), "1", "2"],
            env=dict(os.environ, QUILLSPINNER_HOME=os.path.join(tmp, "peer-home")))
        runtime = os.path.join(tmp, "runtime-" + label)
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        host_env = {k: v for k, v in os.environ.items() if k != "QUILLSPINNER_HOME"}
        host_env.update(QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime,
                        LD_LIBRARY_PATH=libdir + os.pathsep + os.environ.get("LD_LIBRARY_PATH", ""), **home_env)
        out = run([host, "--type", "say g0s1 "], env=host_env, timeout=120)
        result = json.loads(out.strip().splitlines()[-1])
        for key in ("view", "field", "searchBar"):
            check("snippet 1 of group 0" in result[key], f"{label}: the host's {key} expands ({result[key]!r})")

    home = os.path.join(tmp, "home")
    expand({"QUILLSPINNER_HOME": home, "HOME": os.path.join(tmp, "user")}, home, "QUILLSPINNER_HOME")
    # Without it the store lives in the host's own data folder, never in the application's.
    user, data = os.path.join(tmp, "user2"), os.path.join(tmp, "data2")
    expand({"HOME": user, "XDG_DATA_HOME": data}, os.path.join(data, "sdk_host"), "data folder")
    check(not os.path.exists(os.path.join(data, "Quillspinner"))
          and not os.path.exists(os.path.join(user, ".local", "share", "Quillspinner")),
          "the application's folder stays untouched")

    if args.no_engine:
        print("skip  the web engine run (no browser engine in this build)")
    else:
        check_engine(tmp, home, libdir, module, host, args.engine_lsan_suppressions)

    if not args.keep:
        subprocess.run(["rm", "-rf", tmp])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
