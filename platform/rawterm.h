// A terminal in raw mode: keys arrive one byte at a time, unechoed, with no signal keys (Ctrl-C
// is the byte 3), and output is written as it is (line feeds still end lines on the screen).
//
// The terminal's modes are put back on every way out: PlatformRawTermLeave, the end of the
// process by exit(), and the signals that end a process by default (SIGHUP, SIGINT, SIGQUIT,
// SIGTERM), whose handler restores the modes and then lets the signal take its earlier course.
// One terminal at a time; the calls belong to one thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Puts the terminal on inFd into raw mode and keeps its modes for the restore; output goes to
// outFd. Answers 0, or the errno of the failure (not a terminal: ENOTTY; a terminal already in
// raw mode here: EBUSY), leaving the modes as they were.
int PlatformRawTermEnter(int inFd, int outFd);
// Puts the modes back and ends the raw mode (nothing when none is on). Answers 0 or the errno.
int PlatformRawTermLeave();
// True while a terminal is in raw mode here.
bool PlatformRawTermActive();

// Writes the bytes to the terminal, all of them unless it fails (interrupted writes resume).
void PlatformRawTermWrite(const char* bytes, size_t length);
// Waits up to waitMs milliseconds (0: just looks) for a key. 1 when one is waiting, 0 when
// none, -1 when the input has ended (hung up, closed) or no terminal is in raw mode.
int PlatformRawTermPoll(int32_t waitMs);
// Reads one byte: 0-255, or -1 when the input has ended or no terminal is in raw mode.
// REQUIRES: PlatformRawTermPoll answered 1, else the call waits for a key.
int PlatformRawTermRead();
