// The line editor of prompts and of the interactive loop: edits a text in place on the terminal.
//
// Keys (cliterm.h): Enter, escape, up and down arrow, the page keys and Ctrl-C end editing and
// are answered; Ctrl-A to the start, Ctrl-F to the end, Ctrl-D forward and Ctrl-S back by up
// to 8 characters, left and right arrow by one; Ctrl-G switches between insert (the start
// state) and overwrite; backspace deletes the character before the cursor, delete the one at
// it, Ctrl-L everything before it; characters 32-126 and 128-255 are inserted (while the text is
// shorter than the buffer) or overwrite; any other key sounds the bell.
//
// Echo modes: 0 echoes "*" for each character, 1 the character, other values nothing.
#pragma once

#include <cstdint>

// Shows text (a buffer of size bytes holding a NUL-terminated text) at the terminal's cursor,
// places the cursor at *cursor (at most the end), clears the rest of the buffer, and edits from
// the key first (0: none yet) until a key ends editing. Answers that key; *cursor is left where
// the cursor is.
int32_t lineedit(char* text, int32_t first, int32_t size, int32_t* cursor, int32_t echo);
// Takes one key for text (which is on the screen with the cursor at *cursor), and with
// readMore the keys after it until one ends editing. Answers the ending key, or, one key at a
// time, kKeyHandled when the key was taken care of; a key that can do nothing at its place
// (backspace and left arrow at the start, delete and right arrow at the end) is answered as it
// is then, for the caller to act on.
int32_t HandleChar(char* text, int32_t key, int32_t size, int32_t* cursor, int32_t echo,
                   int32_t readMore, int32_t* insert);
// Writes one character as the echo mode shows it.
void EchoChar(int32_t character, int32_t echo);
