#!/usr/bin/env python3
"""tools/check-layers against a copy of the tree: the copy passes as it is, and each include planted
against the layer order (or a source outside every area) fails it with its own line. Then its
symbol check against object files compiled into a scratch build folder where CMake would put
them: calls down pass, a planted upward call fails with its own line, a call ALLOWED_CALLS names
passes.

usage: check_layers_test.py <tree> [c++ compiler]
"""

import os
import shutil
import subprocess
import sys
import tempfile

# (file planted in the copy, its text, what the checker must print)
PLANTS = [
    # Inside the file layer: paths below the mirror engine, the native part below the forks.
    ("zqfile/file/planted.cpp", '#include "zqfile/mirror/mirrorqueue.h"\n',
     "zqfile/file/planted.cpp:1: zqfile/file includes zqfile/mirror/mirrorqueue.h of zqfile/mirror"),
    ("zqfile/posix/planted.cpp", '#include "zqfile/fork/crezfmt.h"\n',
     "zqfile/posix includes zqfile/fork/crezfmt.h of zqfile/fork"),
    ("zqfile/fid/planted.h", '#pragma once\n#include "zqfile/mirror/mirrorqueue.h"\n',
     "zqfile/fid/planted.h:2: zqfile/fid includes zqfile/mirror/mirrorqueue.h of zqfile/mirror"),
    # The file layer below the seams, the seams below the post office.
    ("zqfile/mirror/planted.cpp", '#include "seams/server/engineseam.h"\n',
     "zqfile/mirror includes seams/server/engineseam.h of seams/server"),
    ("seams/server/planted.cpp", '#include "postoffice/report/report.h"\n',
     "seams/server includes postoffice/report/report.h of postoffice/report"),
    # The post office's areas, and the post office below the store.
    ("postoffice/report/planted.cpp", '#include "postoffice/stats/statslog.h"\n',
     "postoffice/report includes postoffice/stats/statslog.h of postoffice/stats"),
    ("postoffice/server/planted.cpp", '  #  include "postoffice/dir/odclient.h"\n',
     "postoffice/server includes postoffice/dir/odclient.h of postoffice/dir"),
    ("postoffice/dir/planted.cpp", '#include "store/record/container.h"\n',
     "postoffice/dir includes store/record/container.h of store/record"),
    # The store's areas.
    ("store/record/planted.cpp", '#include "store/io/openobj.h"\n',
     "store/record includes store/io/openobj.h of store/io"),
    ("store/io/planted.cpp", '#include "store/object/objopen.h"\n',
     "store/io includes store/object/objopen.h of store/object"),
    ("store/object/planted.cpp", '#include "server/base/serverseams.h"\n',
     "store/object includes server/base/serverseams.h of server/base"),
    # The transports by kind, the server by area, the client below the server, and the
    # subsystems below them.
    ("transport/link/planted.cpp", '#include "transport/tcp/wsock.h"\n',
     "transport/link includes transport/tcp/wsock.h of transport/tcp"),
    ("transport/serial/planted.h", '#pragma once\n#include "transport/port/portapi.h"\n',
     "transport/serial/planted.h:2: transport/serial includes transport/port/portapi.h"),
    ("server/session/planted.cpp", '#include "server/login/login.h"\n',
     "server/session includes server/login/login.h of server/login"),
    ("server/retrieval/planted.cpp", '#include "server/requests/objopen.h"\n',
     "server/retrieval includes server/requests/objopen.h of server/requests"),
    ("server/system/planted.cpp", '#include "server/wiring/wiring.h"\n',
     "server/system includes server/wiring/wiring.h of server/wiring"),
    ("client/conn/planted.cpp", '#include "server/session/session.h"\n',
     "client/conn includes server/session/session.h of server/session"),
    ("admin/cli/planted.cpp", '#include "server/system/startup.h"\n',
     "admin/cli includes server/system/startup.h of server/system"),
    ("messaging/mta/planted.cpp", '#include "transport/link/qvp.h"\n',
     "messaging/mta includes transport/link/qvp.h of transport/link"),
    ("transport/planted.cpp", "int planted;\n",
     "transport/planted.cpp: a source of transport/ outside every area"),
    ("server/engine/planted.cpp", "int planted;\n",
     "server/engine/planted.cpp: a source in server/engine/"),
    # Sources outside every area, an area without a place in the order, a header of no area, and
    # a source left in a folder that is split now.
    ("postoffice/planted.cpp", "int planted;\n", "postoffice/planted.cpp: a source of postoffice/ outside every area"),
    ("store/unplaced/planted.cpp", "int planted;\n", "store/unplaced: an area of store/ without a place in the layer order"),
    ("zqfile/file/planted.cpp", '#include "zqfile/planted.h"\n', "zqfile/planted.h is in no area of zqfile/"),
    ("ZQFile/src/planted.cpp", "int planted;\n", "ZQFile/src/planted.cpp: a source in ZQFile/"),
    ("server/seam/planted.h", "#pragma once\n", "server/seam/planted.h: a source in server/seam/"),
]
TOPS = ["platform", "base", "task", "zqfile", "admin", "seams", "postoffice", "store", "poadmin",
        "messaging", "protocol", "transport", "client", "server", "ui", "tools"]


def run(checker, tree):
    result = subprocess.run([sys.executable, checker, tree], capture_output=True, text=True)
    return result.returncode, result.stdout


# (object's source as CMake places it under the build folder, its text)
LOW = ("CMakeFiles/qvs_base_mem.dir/base/mem/planted_low.cpp",
       "int PlantedBase() { return 2; }\n"
       "int PlantedLow() { return PlantedBase() + 1; }\n")
HIGH = ("CMakeFiles/qvs_server_engine.dir/server/system/planted_high.cpp",
        "int PlantedBase();\nint PlantedHigh() { return PlantedBase(); }\n")
UPWARD = ("CMakeFiles/qvs_base_mem.dir/base/mem/planted_low.cpp",
          "int PlantedHigh();\nint PlantedBase() { return 2; }\n"
          "int PlantedLow() { return PlantedHigh() + 1; }\n")
UPWARD_LINE = ("base/mem/planted_low.cpp: base/mem calls PlantedHigh() of server/system, a higher "
               "layer")
# A call the allow-list names (the file layer's native calls, answered by its native part).
NATIVE = [("CMakeFiles/qvs_file.dir/zqfile/file/planted_file.cpp",
           "void ZQNativeFlushFile(unsigned);\nvoid PlantedFlush() { ZQNativeFlushFile(1); }\n"),
          ("CMakeFiles/qvs_file.dir/zqfile/posix/planted_posix.cpp",
           "void ZQNativeFlushFile(unsigned) {}\n")]


def compile_into(compiler, build, path, text):
    full = os.path.join(build, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="utf-8") as out:
        out.write(text)
    subprocess.run([compiler, "-c", "-x", "c++", full, "-o", full + ".o"], check=True)
    os.remove(full)


def check_symbols(checker, tree, scratch, compiler):
    """The symbol check's failures against the scratch build folders."""
    failures = []
    cases = [("calls down", [LOW, HIGH], 0, ""),
             ("an upward call", [UPWARD, HIGH], 1, UPWARD_LINE),
             ("an allowed upward call", NATIVE + [LOW], 0, "")]
    for number, (what, objects, wanted, line) in enumerate(cases):
        build = os.path.join(scratch, f"build{number}")
        for path, text in objects:
            compile_into(compiler, build, path, text)
        result = subprocess.run([sys.executable, checker, tree, "--symbols", build],
                                capture_output=True, text=True)
        if result.returncode != wanted or line not in result.stdout:
            failures.append(f"{what}: exit {result.returncode}, wanted {wanted} with '{line}':\n"
                            f"{result.stdout}{result.stderr}")
    return failures


def main(argv):
    source = os.path.abspath(argv[1])
    compiler = argv[2] if len(argv) > 2 else "c++"
    failures = []
    with tempfile.TemporaryDirectory(prefix="check-layers-") as scratch:
        tree = os.path.join(scratch, "tree")
        for top in TOPS:
            if os.path.isdir(os.path.join(source, top)):
                shutil.copytree(os.path.join(source, top), os.path.join(tree, top),
                                ignore=shutil.ignore_patterns("build*", ".git"))
        checker = os.path.join(tree, "tools", "check-layers")
        code, out = run(checker, tree)
        if code != 0:
            failures.append(f"the unchanged copy fails:\n{out}")
        for path, text, expected in PLANTS:
            full = os.path.join(tree, path)
            made = [d for d in (os.path.dirname(full), os.path.dirname(os.path.dirname(full)))
                    if not os.path.isdir(d)]
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as planted:
                planted.write(text)
            code, out = run(checker, tree)
            if code != 1 or expected not in out:
                failures.append(f"{path} ({text.strip()}): exit {code}, wanted 1 with '{expected}':\n{out}")
            os.remove(full)
            for folder in made:
                if os.path.isdir(folder) and not os.listdir(folder):
                    os.rmdir(folder)
        code, out = run(checker, tree)
        if code != 0:
            failures.append(f"the copy fails after the plants are removed:\n{out}")
        failures += check_symbols(checker, tree, scratch, compiler)
    for failure in failures:
        print(failure)
    print(f"{len(PLANTS)} planted violations, {len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
