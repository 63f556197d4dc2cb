"""Runs one of the format readers over many files in one Python process, for tests that check
many files: batch_reader.py READER PATH... prints "==== PATH" before each file's lines, and an
"error:" line for a file the reader refused without saying why."""
import runpy
import sys


def main(argv):
    reader = argv[1]
    for path in argv[2:]:
        print("==== %s" % path)
        sys.stdout.flush()
        sys.argv = [reader, path]
        try:
            runpy.run_path(reader, run_name="__main__")
        except SystemExit as end:
            if end.code not in (None, 0):
                print("error: reader failed on %s" % path)
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
