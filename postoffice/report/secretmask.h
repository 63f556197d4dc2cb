// Keeps passwords and keys out of report lines.
//
// A value that follows a secret's name is replaced by "****": the name (password, passwd, pwd,
// passphrase, secret, key or token, any case, also as the end of a longer word such as
// "NewPassword"), optional blanks, then "=" or ":" and the value up to the next blank, comma or
// semicolon, or a value in single or double quotes right after the name or after the "="/":".
// Every such value of the text is masked; nothing else changes.
#pragma once

#include <cstddef>

// Masks text in place-by-copy: writes the masked text into out (capacity bytes, terminated, cut
// to capacity - 1 characters). text and out may not overlap. Answers the number of values masked.
int MaskReportSecrets(const char* text, char* out, size_t capacity);
