// The map from file-name extensions to Macintosh creator and file-type codes: string list 10 of
// the program's resources. Each item is an extension of 1 to 4 lower-case characters, "=", then
// the creator code and the file-type code, 4 characters each ("txt=ttxtTEXT"); other items are
// ignored. The walk runs from item 1 to the first missing item.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"
#include "base/text/zqrestypes.h"

// The creator and file type of the first item whose extension ends the name after a "." (each
// name character equal to the item's or to its upper-case form): answers 1 with both codes set,
// else 0 with *creator "mdos" and *fileType 0. Items are read with at most 15 characters.
int ZQGetCreatorAndFileType(ConstStringPtr name, ResType* creator, ResType* fileType);
// The same for a NUL-terminated name (its first 255 characters).
int ZQGetCreatorAndFileType(const char* name, ResType* creator, ResType* fileType);

// Appends "." and the extension of the first item whose file-type code is fileType to name,
// keeping name within maxLen (at most 255) characters: answers 1, or 0 with name unchanged when
// no item has that file type. Items are read with at most 255 characters.
int ZQAppendFileSuffix(StringPtr name, int16_t maxLen, ResType fileType);
// The same for a NUL-terminated name; name holds maxLen + 1 bytes.
int ZQAppendFileSuffix(char* name, int16_t maxLen, ResType fileType);
