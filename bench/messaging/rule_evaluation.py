#!/usr/bin/env python3
"""The rule benchmark's conditions decided by Python's re over the same subjects and Internet
headers: prints how many held and the seconds the deciding took (reading the file not counted).

Conditions: component 20 (the subject) with test 41 contains, 51 begins with, 61 ends with (the
first occurrence ends the subject), 1 is;
component 24 (the Internet header named by the second text) with test 41 contains, 31 present.
Every comparison ignores case and takes the text literally."""
import re
import sys
import time


def compile_rule(component, test, text, second):
    word = re.escape(text)
    if component == 20:
        # Ends with: the first occurrence ends at the end (no earlier one starts before it).
        pattern = {41: word, 51: '^' + word, 61: '^(?:(?!' + word + ').)*' + word + r'\Z',
                   1: '^' + word + r'\Z'}[test]
        return 's', re.compile(pattern, re.IGNORECASE)
    name = re.escape(second)
    if test == 31:
        return 'h', re.compile('^' + name + ':', re.IGNORECASE | re.MULTILINE)
    return 'h', re.compile('^' + name + ':[^\n]*?' + word, re.IGNORECASE | re.MULTILINE)


def main():
    rules, messages = [], []
    with open(sys.argv[1], encoding='latin-1') as data:
        for line in data:
            line = line.rstrip('\n')
            if line.startswith('R '):
                component, test, rest = line[2:].split(' ', 2)
                text, second = rest.split('|', 1)
                rules.append(compile_rule(int(component), int(test), text, second))
            elif line.startswith('M '):
                subject, header = line[2:].split('|', 1)
                messages.append((subject, header.replace('\t', '\n')))
    start = time.process_time()
    held = 0
    for subject, header in messages:
        for part, pattern in rules:
            if pattern.search(subject if part == 's' else header):
                held += 1
    print(held, time.process_time() - start)


main()
