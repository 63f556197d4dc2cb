// The operating system's code-page questions: which code pages are installed, whether a number
// names one of them, and the process's ANSI code page.
//
// There is no code-page service underneath: the installed code pages are the fixed list of the
// code pages this program carries translation tables or translators for, and each of them counts
// as having a font of its own character set. The ANSI code page is 1252 (Windows Latin 1), the set
// of the program's own text. Stateless; safe on any thread.
#pragma once

#include <cstdint>

// The ANSI code page of the process: always 1252.
uint32_t PlatformAnsiCodePage();

// True when codePage is one of the installed code pages.
bool PlatformIsValidCodePage(uint32_t codePage);

// Calls visit(codePage, context) for every installed code page in ascending order until it
// answers false. Answers true (the walk itself cannot fail).
bool PlatformEnumCodePages(bool (*visit)(uint32_t codePage, void* context), void* context);
