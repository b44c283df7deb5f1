#!/usr/bin/env python3
"""Checks that every source file of a unity build compiles on its own.

A unity batch compiles eight files as one, so a file that forgets an include
still builds when a neighbour brings the header in; an editor, a language
server or a build without batches then fails on it. This runs each file of
every batch in a configured tree (after its build, which makes the files
that Qt's tools generate) through the compiler alone, with its target's own
flags and syntax checking only, and lists the files that fail.

    python3 scripts/compile-alone.py BUILD_DIR [--jobs N] [--compiler CXX] [--under DIR]...

--compiler swaps the tree's compiler for another that takes the same flags
(clang++, as the language server, clangd, parses them); --under keeps only
the files below these folders of the source tree (all of them by default).
A file's own parse costs about as much as its batch's share of the
optimised build (the Qt headers alone are 600 files), so CI checks the
program's own sources, where a newcomer starts reading.
"""
import argparse
import json
import os
import re
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+\.(?:cpp|cc|cxx))"\s*$', re.M)


def own_commands(build_dir, compiler, folders):
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = json.load(f)
    seen = set()
    for entry in entries:
        batch = entry["file"]
        if "/Unity/unity_" not in batch:
            continue  # left out of the batches: already compiled on its own
        with open(batch) as f:
            sources = INCLUDE.findall(f.read())
        args = shlex.split(entry["command"])
        flags = []
        skip = False
        for a in args[1:]:
            if skip:
                skip = False
            elif a in ("-o", "-c"):
                skip = True
            elif not a.startswith("-fsanitize") and a != "-g1" and not a.startswith("-g"):
                flags.append(a)
        tool = compiler or args[0]
        # The first file of a batch sees nothing before it: the batch already
        # compiled it on its own.
        for source in sources[1:]:
            if source in seen or not any(source.startswith(f) for f in folders):
                continue
            seen.add(source)
            yield source, [tool] + flags + ["-fsyntax-only", source], entry["directory"]


def check(item):
    source, command, directory = item
    done = subprocess.run(command, cwd=directory, capture_output=True, text=True)
    return source, done.returncode, done.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--compiler", default="")
    parser.add_argument("--under", action="append", default=[])
    opts = parser.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    folders = [os.path.join(root, f.strip("/")) + "/" for f in opts.under] or [root + "/"]
    items = list(own_commands(opts.build_dir, opts.compiler, folders))
    if not items:
        print("compile-alone: no file to check in", opts.build_dir, file=sys.stderr)
        return 1
    failed = []
    with ThreadPoolExecutor(max_workers=opts.jobs) as pool:
        for source, code, errors in pool.map(check, items):
            if code != 0:
                failed.append(source)
                print(f"== {source} does not compile on its own:\n{errors}", file=sys.stderr)
    print(f"compile-alone: {len(items) - len(failed)} of {len(items)} files compile on their own")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
