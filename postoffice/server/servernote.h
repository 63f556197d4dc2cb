// Notes of changes made in several steps: a small file in the server folder, written whole
// before the change's first step and removed after its last, so that a start after a crash finds
// one only while the change may be half done (and then completes or undoes it).
//
// Threads: the task thread.
#pragma once

#include <cstdint>

// Writes the note called name (size bytes) whole in place of any earlier one. 0 or the file
// layer's error (1002 when no file object can be made).
int32_t WriteServerNote(const char* name, const void* bytes, uint32_t size);

// Reads the note called name into bytes (at most capacity; give one byte more than a whole note
// holds, so a longer file is seen). Answers 1 when there is one and whole(bytes, read, argument)
// accepts it; 0 when there is none, or when it is not whole: it is then removed, after the line
// removed goes to the report. *error: 0 or the file layer's error.
int32_t ReadServerNote(const char* name, uint8_t* bytes, int32_t capacity,
                       bool (*whole)(const uint8_t* bytes, int32_t size, void* argument),
                       void* argument, const char* removed, int32_t* error);

// Removes the note called name, when there is one, after a write step (the crash tests' seam).
// 0 or the file layer's error.
int32_t RemoveServerNote(const char* name);
