#!/usr/bin/env python3
"""Packs a test program's files into groups compiled as one translation unit each.

Two files go into one group only when nothing one of them declares at its top level (a line
that starts in the first column: a constant, a function, a type, an alias, a macro) is also
declared by the other or by a test header the other includes, and when no type or constant reaches them from two
different headers of the project: a file's own helpers in its anonymous namespace would
otherwise meet a namesake from another file. A group holds at most one file with "using
namespace" lines, and that file comes last (CMake includes a group's files in the order of the
target's sources, which the lines printed give). A file that defines a macro before its first include, or includes a
kernel header (<asm/...>, which clashes with the C library's), is compiled alone. Prints
"<group>\t<file>" lines, a file alone in group "-".

usage: unity_groups.py <source folder> <files per group> <file>...
"""
import os
import re
import sys

DEFINE = re.compile(r"#\s*define\s+(\w+)")
INCLUDE = re.compile(r'#\s*include\s+"([^"]+)"')
TYPE = re.compile(r"(?:template\s*<.*>\s*)?(?:struct|class|union|enum(?:\s+class)?)\s+(\w+)")
ALIAS = re.compile(r"using\s+(\w+)\s*=")
TYPEDEF = re.compile(r"typedef\b.*?(\w+)\s*(?:\)\s*\(.*)?;")
MATCHER = re.compile(r"(?:MATCHER\w*|ACTION\w*)\s*\(\s*(\w+)")
CONSTANT = re.compile(r"(?:static\s+|inline\s+)*(?:constexpr|const)\b.*?(\w+)\s*(?:\[|=|\{)")
DECL = re.compile(r"(\w+)\s*(?:\(|=|\[|\{|;)")
SKIP = ("}", "#", "//", "/*", "*", "TEST", "TYPED_TEST", "INSTANTIATE_", "namespace",
        "extern \"C\" {", "template", "public:", "private:", "protected:")


class Source:
    """What one file declares at its top level and which project headers it includes."""

    def __init__(self, path):
        self.names = set()  # every top-level name
        self.imported = {}  # name -> what a using-declaration ("using a::b;") names
        self.directives = False  # a "using namespace" line
        self.defined = set()  # the types, constants and macros it defines (for headers)
        self.includes = []
        self.alone = False
        seen_include = False
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                if not line or line[0].isspace():
                    continue
                line = re.sub(r"\s*//.*$", "", line.rstrip())
                if line.startswith("#include"):
                    seen_include = True
                    m = INCLUDE.match(line)
                    if m:
                        self.includes.append(m.group(1))
                    elif line.startswith("#include <asm/"):
                        self.alone = True
                    continue
                m = DEFINE.match(line)
                if m:
                    self.names.add(m.group(1))
                    self.defined.add(m.group(1))
                    self.alone = self.alone or not seen_include
                    continue
                if line.startswith("using namespace"):
                    self.directives = True
                    continue
                m = re.match(r"using\s+([\w:]*::(\w+));", line)
                if m:
                    self.imported[m.group(2)] = m.group(1)
                    continue
                if line.startswith(SKIP):
                    continue
                m = TYPE.match(line)
                if m:
                    self.names.add(m.group(1))
                    if not line.endswith(";"):  # a definition, not a forward declaration
                        self.defined.add(m.group(1))
                    continue
                for pattern, defines in ((MATCHER, True), (ALIAS, True), (TYPEDEF, True),
                                         (CONSTANT, True), (DECL, False)):
                    m = pattern.match(line) if pattern is not DECL else pattern.search(line)
                    if m:
                        if not m.group(1).startswith("__"):
                            self.names.add(m.group(1))
                            if defines:
                                self.defined.add(m.group(1))
                        break


class Project:
    def __init__(self, root):
        self.root = root
        self.tests = os.path.join(root, "tests")
        self.sources = {}
        self.closures = {}

    def source(self, path):
        if path not in self.sources:
            self.sources[path] = Source(path)
        return self.sources[path]

    def resolve(self, name, here):
        bases = [here, self.root, self.tests]
        if here.startswith(self.tests + os.sep):  # a test program's own folder
            bases.append(os.path.join(self.tests, os.path.relpath(here, self.tests).split(os.sep)[0]))
        for base in bases:
            path = os.path.normpath(os.path.join(base, name))
            if os.path.isfile(path):
                return path
        return None

    def headers(self, path):
        """The project headers a file reaches through its quoted includes."""
        if path in self.closures:
            return self.closures[path]
        self.closures[path] = set()  # cycles end here
        found = set()
        for name in self.source(path).includes:
            header = self.resolve(name, os.path.dirname(path))
            if header and header not in found:
                found.add(header)
                found |= self.headers(header)
        self.closures[path] = found
        return found


class Member:
    """A file as the grouping sees it: its own names, and the names its headers bring."""

    def __init__(self, project, path):
        source = project.source(path)
        self.path = path
        self.own = source.names
        self.imported = source.imported
        self.directives = source.directives
        self.alone = source.alone
        self.from_headers = {}  # name -> header
        self.test_names = set()  # everything the test headers declare
        for header in project.headers(path):
            source_h = project.source(header)
            if header.startswith(project.tests + os.sep):
                self.test_names |= source_h.names
            for name in source_h.defined:
                self.from_headers.setdefault(name, header)

    def clashes(self, other):
        if self.directives and other.directives:
            return True
        if self.own & (other.own | other.test_names) or other.own & self.test_names:
            return True
        if self.imported.keys() & other.own or other.imported.keys() & self.own:
            return True
        if any(other.imported.get(n, q) != q for n, q in self.imported.items()):
            return True
        if self.own & other.from_headers.keys() or other.own & self.from_headers.keys():
            return True
        common = self.from_headers.keys() & other.from_headers.keys()
        return any(self.from_headers[n] != other.from_headers[n] for n in common)


def main():
    project = Project(os.path.abspath(sys.argv[1]))
    size = int(sys.argv[2])
    groups = []  # lists of members
    alone = []
    for path in sys.argv[3:]:
        member = Member(project, os.path.abspath(path))
        if member.alone:
            alone.append(path)
            continue
        for group in groups:
            if len(group) < size and not any(member.clashes(m) for m, _ in group):
                group.append((member, path))
                break
        else:
            groups.append([(member, path)])
    # A "using namespace" line reaches every file after it in the group: the one file of a group
    # that has such lines comes last.
    for path in alone:
        print("-\t" + path)
    for index, group in enumerate(groups):
        for member, path in sorted(group, key=lambda entry: entry[0].directives):
            print(f"{index}\t{path}")


if __name__ == "__main__":
    main()
