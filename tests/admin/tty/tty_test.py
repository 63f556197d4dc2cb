#!/usr/bin/env python3
"""Types scripted keys into tty_driver on a pseudo-terminal and checks what it edited, the screen
(read by pyte, a terminal emulator of its own) and that the terminal's modes come back, after a
normal end and after SIGINT.

usage: tty_test.py TTY_DRIVER
"""
import fcntl
import os
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

import pyte

DRIVER = None
KEY_PAUSE = 0.06
# Escape alone is told from an escape sequence by the 15 ticks (250 ms) that follow it.
ESCAPE_PAUSE = 0.45

UP, DOWN, RIGHT, LEFT = "\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D"
PAGE_UP, PAGE_DOWN = "\x1b[5~", "\x1b[6~"
ENTER, BACKSPACE, ESCAPE, CTRL_C = "\r", "\x7f", "\x1b", "\x03"


class Terminal:
    """The driver running on a pseudo-terminal of columns x rows, its screen kept by pyte."""

    def __init__(self, args, columns=80, rows=24):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        self.modes = termios.tcgetattr(self.slave)
        self.screen = pyte.Screen(columns, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.folder = tempfile.mkdtemp(prefix="tty_test_")
        self.result = os.path.join(self.folder, "result")
        self.process = subprocess.Popen([DRIVER, args[0], self.result] + list(args[1:]),
                                        stdin=self.slave, stdout=self.slave,
                                        stderr=subprocess.PIPE, close_fds=True)
        self.raw = b""

    def pump(self, seconds):
        """Reads what the driver writes for the given time."""
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    data = os.read(self.master, 4096)
                except OSError:
                    return
                self.raw += data
                self.stream.feed(data)

    def wait_for(self, text, seconds=20, raw=None):
        """Reads until text is on the screen, or the bytes raw came (the driver is in raw mode by
        then: keys typed before would be thrown away with the input pending at the switch)."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if raw is not None and raw in self.raw:
                return True
            if raw is None and text in "\n".join(self.screen.display):
                return True
            self.pump(0.05)
        return False

    def settle(self, before, wait_for_output):
        """Reads until the driver wrote something after before bytes (for at most
        wait_for_output seconds) and has then been quiet for a while."""
        end = time.monotonic() + wait_for_output
        while len(self.raw) <= before and time.monotonic() < end:
            if self.process.poll() is not None:
                return
            self.pump(0.01)
        quiet_end = time.monotonic() + 2
        while time.monotonic() < quiet_end:
            seen = len(self.raw)
            self.pump(0.04)
            if len(self.raw) == seen:
                return

    def keys(self, *sequence):
        """Types the keys one at a time, each once the one before has been answered on the
        screen: after Enter the terminal drops a character that follows at once (as after the
        CR of a CR LF pair), so the next key must not be waiting by then."""
        for key in sequence:
            before = len(self.raw)
            os.write(self.master, key.encode("latin-1"))
            self.pump(ESCAPE_PAUSE if key == ESCAPE else KEY_PAUSE)
            self.settle(before, 10 if key == ENTER else 0.5)

    def type(self, text):
        self.keys(*list(text))

    def finish(self, seconds=20):
        """Waits for the driver's end; answers its exit status and the result's fields."""
        end = time.monotonic() + seconds
        while self.process.poll() is None and time.monotonic() < end:
            self.pump(0.05)
        self.pump(0.1)
        status = self.process.wait(timeout=5)
        fields = {}
        if os.path.exists(self.result):
            with open(self.result, encoding="latin-1") as f:
                for line in f:
                    key, _, value = line.rstrip("\n").partition("=")
                    fields[key] = value
        return status, fields

    def rows(self):
        return [row.rstrip() for row in self.screen.display]

    def modes_restored(self):
        return termios.tcgetattr(self.slave) == self.modes

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.process.stderr:
            self.process.stderr.close()
        os.close(self.master)
        os.close(self.slave)


class LineEditorTest(unittest.TestCase):
    def run_keys(self, size, prefill, keys, columns=80):
        term = Terminal(["lineedit", str(size), prefill], columns=columns)
        try:
            self.assertTrue(term.wait_for("> "), term.raw)
            term.keys(*keys)
            status, fields = term.finish()
            self.assertEqual(status, 0, term.process.stderr.read())
            self.assertTrue(term.modes_restored())
            return fields, term.rows(), term.screen.cursor
        finally:
            term.close()

    def test_typing_and_editing_keys(self):
        # Each row: keys, the text read back, the key that ended, the screen's first row.
        cases = [
            (list("hello") + [ENTER], "hello", "13", "> hello"),
            # Insert in the middle after moving left.
            (list("helo") + [LEFT, "l", ENTER], "hello", "13", "> hello"),
            # Backspace (the terminal's delete character) at the end, and at column 0 (nothing).
            (list("abc") + [BACKSPACE, ENTER], "ab", "13", "> ab"),
            (["\x01", BACKSPACE, "x", ENTER], "xold", "13", "> xold"),
            # Ctrl-G to overwrite, Ctrl-A to the start.
            (["\x01", "\x07", "N", "E", "W", ENTER], "NEW", "13", "> NEW"),
            # Ctrl-L removes what is before the cursor.
            ([LEFT, LEFT, "\x0c", "k", ENTER], "kld", "13", "> kld"),
            # Up arrow ends the edit and is answered.
            (["z", UP], "oldz", "1054", "> oldz"),
        ]
        for index, (keys, text, key, first_row) in enumerate(cases):
            with self.subTest(row=index):
                fields, rows, _ = self.run_keys(40, "old" if index >= 3 else "", keys)
                self.assertEqual(fields.get("TEXT"), text)
                self.assertEqual(fields.get("KEY"), key)
                self.assertEqual(rows[0], first_row)

    def test_typing_past_the_buffer_is_refused(self):
        # A buffer of 6 bytes holds 5 characters: the 6th and 7th sound the bell.
        fields, rows, _ = self.run_keys(6, "", list("abcdefg") + [ENTER])
        self.assertEqual(fields.get("TEXT"), "abcde")
        self.assertEqual(rows[0], "> abcde")

    def test_typing_past_the_terminal_width_wraps_on_screen(self):
        fields, rows, _ = self.run_keys(60, "", list("0123456789" * 3) + [ENTER], columns=20)
        self.assertEqual(fields.get("TEXT"), "0123456789" * 3)
        self.assertEqual(rows[0], "> 012345678901234567")
        self.assertEqual(rows[1], "890123456789")

    def test_prompt_takes_the_typed_text_or_the_default_on_attention(self):
        for keys, text, error in ((["\x0c"] + list("xyz") + [ENTER], "xyz", "0"),
                                  (["q", CTRL_C], "abc", "3")):
            with self.subTest(keys=keys):
                term = Terminal(["prompt"])
                try:
                    self.assertTrue(term.wait_for("Name: abc"), term.raw)
                    term.keys(*keys)
                    status, fields = term.finish()
                    self.assertEqual(status, 0)
                    self.assertEqual(fields.get("TEXT"), text)
                    self.assertEqual(fields.get("ERROR"), error)
                    self.assertTrue(term.modes_restored())
                finally:
                    term.close()


class InterpretTest(unittest.TestCase):
    def test_lines_history_and_quit(self):
        term = Terminal(["interpret"])
        try:
            self.assertTrue(term.wait_for("> "), term.raw)
            term.type("say one")
            term.keys(ENTER)
            term.type("say two")
            term.keys(ENTER)
            # Up twice brings back "say one"; Enter runs it again.
            term.keys(UP, UP, ENTER)
            term.type("writeln hi there")
            term.keys(ENTER)
            term.type("quit")
            term.keys(ENTER)
            status, fields = term.finish()
            self.assertEqual(status, 0)
            self.assertEqual(fields.get("SAID"), "one|two|one|")
            rows = term.rows()
            self.assertIn("> say one", rows)
            self.assertEqual(rows.count("> say one"), 2)
            self.assertIn("hi there", rows)
            self.assertTrue(term.modes_restored())
        finally:
            term.close()


class EditorTest(unittest.TestCase):
    WIDTH = 20
    ROWS = 6

    def start(self, *lines):
        term = Terminal(["editor", str(self.WIDTH), str(self.ROWS)] + list(lines),
                        columns=40, rows=self.ROWS)
        # The editor starts by clearing the screen.
        self.assertTrue(term.wait_for(None, raw=b"\x1b[2J"), term.raw)
        term.pump(0.2)
        return term

    def end(self, term):
        term.keys(ESCAPE)
        status, fields = term.finish()
        self.assertEqual(status, 0, term.process.stderr.read())
        self.assertEqual(fields.get("ANSWER"), "0")
        self.assertTrue(term.modes_restored())
        return fields.get("TEXT")

    def test_typing_past_the_width_moves_the_last_word_down(self):
        term = self.start("")
        try:
            term.type("the quick brown fox jumps")
            rows = term.rows()
            self.assertEqual(rows[0], "the quick brown")  # its blank stays, at the end
            self.assertEqual(rows[1], "fox jumps")
            # The cursor went down with the word.
            self.assertEqual((term.screen.cursor.y, term.screen.cursor.x), (1, 9))
            self.assertEqual(self.end(term), "the quick brown fox jumps")
        finally:
            term.close()

    def test_enter_in_the_middle_splits_the_line(self):
        term = self.start("hello world\\r")
        try:
            term.keys(*([RIGHT] * 5), ENTER)
            rows = term.rows()
            self.assertEqual(rows[0], "hello")
            self.assertEqual(rows[1], " world")
            self.assertEqual((term.screen.cursor.y, term.screen.cursor.x), (1, 0))
            self.assertEqual(self.end(term), "hello\\r world\\r")
        finally:
            term.close()

    def test_backspace_at_column_0_joins_the_lines(self):
        term = self.start("abc\\r", "def\\r")
        try:
            term.keys(DOWN, BACKSPACE)
            rows = term.rows()
            self.assertEqual(rows[0], "abcdef")
            self.assertEqual(rows[1], "")
            self.assertEqual((term.screen.cursor.y, term.screen.cursor.x), (0, 3))
            term.type("-")
            self.assertEqual(term.rows()[0], "abc-def")
            self.assertEqual(self.end(term), "abc-def\\r")
        finally:
            term.close()

    def test_page_keys_move_by_a_screen(self):
        lines = ["line %d\\r" % i for i in range(15)]
        term = self.start(*lines)
        try:
            self.assertEqual(term.rows(), ["line %d" % i for i in range(self.ROWS)])
            # Down past the bottom row scrolls by one line.
            term.keys(*([DOWN] * 6))
            self.assertEqual(term.rows(), ["line %d" % i for i in range(1, self.ROWS + 1)])
            self.assertEqual(term.screen.cursor.y, 5)
            # A page is rows - 1 = 5 lines: the top and the cursor both move by it.
            term.keys(PAGE_DOWN)
            self.assertEqual(term.rows(), ["line %d" % i for i in range(6, 12)])
            self.assertEqual(term.screen.cursor.y, 5)
            term.type("*")
            self.assertEqual(term.rows()[5], "*line 11")
            # Never past the last line.
            term.keys(PAGE_DOWN, PAGE_DOWN)
            self.assertEqual(term.rows(), ["line 14", "", "", "", "", ""])
            self.assertEqual(term.screen.cursor.y, 0)
            term.keys(PAGE_UP)
            self.assertEqual(term.rows()[0], "line 9")
            self.assertEqual(term.rows()[2], "*line 11")
            self.assertEqual(term.screen.cursor.y, 0)
            text = self.end(term)
            self.assertEqual(text, "".join(lines).replace("line 11", "*line 11"))
        finally:
            term.close()

    def test_sigint_restores_the_terminal(self):
        term = self.start("abc\\r")
        try:
            self.assertFalse(term.modes_restored())
            term.process.send_signal(signal.SIGINT)
            status, _ = term.finish()
            self.assertEqual(status, -signal.SIGINT)
            self.assertTrue(term.modes_restored())
        finally:
            term.close()


if __name__ == "__main__":
    DRIVER = sys.argv.pop(1)
    unittest.main(verbosity=2)
