#!/usr/bin/env python3
"""tests/unity_groups.py on a planted test folder: files that declare the same helper, a file
whose own helper a test header of another declares, and two files with "using namespace" lines
go into different groups; files that only share a header go together; a kernel header or a
macro before the includes keeps a file alone. The compiler is the oracle: every group the script
makes compiles as one translation unit, and the clashing pairs put together do not.

usage: unity_groups_test.py <tree> <c++ compiler>
"""

import os
import subprocess
import sys
import tempfile

HEADER = """#pragma once
namespace shared {
inline int Shared() { return 1; }
}
"""

FILES = {
    "a_test.cpp": "namespace {\nint Helper() { return 1; }\n}\nint UseA() { return Helper(); }\n",
    "b_test.cpp": "namespace {\nint Helper() { return 2; }\n}\nint UseB() { return Helper(); }\n",
    "c_test.cpp": '#include "th.h"\nnamespace {\nusing shared::Shared;\n}\n'
                  "int UseC() { return Shared(); }\n",
    "d_test.cpp": "namespace {\nint Shared() { return 3; }\n}\nint UseD() { return Shared(); }\n",
    "e_test.cpp": '#include "th.h"\nint UseE() { return shared::Shared(); }\n',
    "g_test.cpp": '#include "th.h"\nusing namespace shared;\nint UseG() { return Shared(); }\n',
    "h_test.cpp": "namespace other {\nint Shared() { return 4; }\n}\nusing namespace other;\n"
                  "int UseH() { return Shared(); }\n",
    "k_test.cpp": "#include <asm/termbits.h>\nint UseK() { return 0; }\n",
    "m_test.cpp": "#define M_BEFORE 1\n#include <cstdint>\nint UseM() { return M_BEFORE; }\n",
}
# Pairs that must not share a group.
APART = [("a_test.cpp", "b_test.cpp"), ("c_test.cpp", "d_test.cpp"), ("g_test.cpp", "h_test.cpp")]


def compiles(compiler, folder, names):
    unity = os.path.join(folder, "unity.cpp")
    with open(unity, "w") as f:
        for name in names:
            f.write(f'#include "{os.path.join(folder, name)}"\n')
    run = subprocess.run([compiler, "-std=c++20", "-fsyntax-only", "-w", unity],
                         capture_output=True, text=True)
    return run.returncode == 0


def main():
    tree, compiler = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        folder = os.path.join(scratch, "tests", "planted")
        os.makedirs(folder)
        with open(os.path.join(folder, "th.h"), "w") as f:
            f.write(HEADER)
        for name, text in FILES.items():
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
        paths = [os.path.join(folder, name) for name in sorted(FILES)]
        out = subprocess.run([sys.executable, os.path.join(tree, "tests", "unity_groups.py"),
                              scratch, "3"] + paths, capture_output=True, text=True, check=True)
        groups, order = {}, []
        for line in out.stdout.splitlines():
            group, path = line.split("\t")
            name = os.path.basename(path)
            order.append(name)
            groups.setdefault(group, []).append(name)
        if sorted(order) != sorted(FILES):
            failures.append(f"every file once: {order}")
        group_of = {name: g for g, names in groups.items() for name in names}
        for name in ("k_test.cpp", "m_test.cpp"):
            if group_of.get(name) != "-":
                failures.append(f"{name} alone: {groups}")
        for first, second in APART:
            if group_of[first] == group_of[second]:
                failures.append(f"{first} and {second} apart: {groups}")
            if compiles(compiler, folder, [first, second]):
                failures.append(f"{first} with {second} should not compile (the oracle)")
        if group_of["c_test.cpp"] != group_of["e_test.cpp"]:
            failures.append(f"c and e share a header only, one group: {groups}")
        for group, names in groups.items():
            if group == "-":
                continue
            if len(names) > 3:
                failures.append(f"group {group} above its size: {names}")
            with_using = [n for n in names if "using namespace" in FILES[n]]
            if len(with_using) > 1 or (with_using and names[-1] != with_using[0]):
                failures.append(f"group {group}: the file with using namespace comes last: {names}")
            if not compiles(compiler, folder, names):
                failures.append(f"group {group} compiles as one unit: {names}")
    for failure in failures:
        print("FAIL", failure)
    print("unity groups:", "failed" if failures else "ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
