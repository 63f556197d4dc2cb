// Menu texts of the program's resources: the label of a menu command for one platform, and the
// shortcut text shown after it.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"

// The label of menu command `command`: string list 800 + (command - 1) / 16, item
// (command - 1) mod 16 + 1, of which the first min(length, maxLen) characters are read. The string
// is a run of fields separated by ";"; `field` (0 for the first) picks one. A plain field is
// copied up to the next ";" or "$"; a field that starts with "$" is a run of sections "$",
// platform letter, text, and the first section for `platform` (0 means "w", this platform) is
// copied up to the next "$" or ";". "&" is dropped unless keepAmpersands is non-zero. Answers 1
// with out (length-prefixed) set, or 0 with out empty when there is no string, no such field or
// no section for the platform.
int ZQGetMenuString(StringPtr out, int16_t maxLen, int32_t command, int16_t field,
                    int keepAmpersands, int platform);

// The shortcut text of command into out (length-prefixed), e.g. " (Ctrl+Shift+S)"; answers its
// length, or 0 with out empty when maxLen is 4 or less or the command has no shortcut.
int ZQGetModifierString(StringPtr out, int32_t command, int16_t maxLen);

// The text ZQGetModifierString builds for one shortcut: " (", then list 999 item 1 for Ctrl
// (flag 8), item 2 for Alt (0x10), item 3 for Shift (4) (each read with at most 40 characters),
// then the key's label (at most 39 characters) or, without one, the key character in upper case,
// then ")", every piece cut so that out holds at most maxLen (at most 255) characters; the key
// character and ")" are added only when room is left. Answers the length; 0 with out empty when
// maxLen is 4 or less.
int ZQFormatModifierString(StringPtr out, int16_t maxLen, uint8_t flags, uint8_t key,
                           const char* label);
