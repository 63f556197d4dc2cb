# Reads lines "<flags> <regex hex> <text hex>" and prints, per line, "<start> <last>" of the
# first match of the regular expression (Python's re over bytes) that starts at a character of
# the text, or "-" when there is none. flags: "s" case-sensitive, "i" case-insensitive.
import re
import sys

for line in sys.stdin:
    flags, pattern, text = (line.rstrip("\n").split(" ") + ["", ""])[:3]
    regex = re.compile(bytes.fromhex(pattern), re.IGNORECASE if flags == "i" else 0)
    data = bytes.fromhex(text)
    m = regex.search(data)
    if m is None or m.start() >= len(data):
        print("-")
    else:
        print(m.start(), max(m.end() - 1, 0))
