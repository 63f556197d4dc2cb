// Texts from outside (a user name, an address, whatever a peer sent) on their way to the log
// and the console: their control bytes are written as "\xHH" escapes, so that such a text can
// neither end a line of the log and forge the next one nor send a terminal a control sequence.
// Every other byte, the backslash included, stays as it is: an ordinary text is unchanged.
#pragma once

#include <cstddef>
#include <string>

// Whether the byte is a control byte (below 0x20, or 0x7F) that is not one of `keep`.
bool ZQIsEscapedControl(unsigned char c, const char* keep = "");
// Whether the text holds a control byte that is not one of `keep`.
bool ZQHasControls(const char* text, const char* keep = "");
// The text with each control byte that is not one of `keep` written as "\xHH" (lower-case
// hexadecimal digits).
std::string ZQEscapeControls(const char* text, const char* keep = "");
// The same into out (capacity bytes, at least 1; always terminated), cut before an escape or a
// byte that does not fit whole.
void ZQEscapeControls(const char* text, char* out, size_t capacity, const char* keep = "");
