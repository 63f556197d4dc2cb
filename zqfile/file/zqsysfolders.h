// Special folders, the program folder and the platform shell, as paths of the program's form.
//
// The program folder is the home folder ($QVSZEL_HOME), unless gAppRelativeName overrides it.
// The documents, roaming and local application data and common application data folders come
// from the XDG directories (zqnative.h, ZQNativeSpecialDirectory).
#pragma once

#include <cstdint>

#include "zqfile/file/zqfiletypes.h"

// A program folder that overrides the home folder; null (no part of the server sets it).
extern const char* gAppRelativeName;

// The folder of a tSpecialFolder: 5 ZQGetHomeRelativePath, 6 and 7 ZQGetAppRelativePath, 8 the
// same cut to its drive root, 9 ZQGetTempFolderPath; answers 0. Any other value (1-4 too):
// fsErrNotImplemented (the disk file answers 1-4 itself through ZQWinGetSpecialFolder).
int32_t ZQGetSpecialFolder(int32_t which, char* out, int32_t size);
// gAppRelativeName when set (cut to size - 1 characters), else the program folder. Answers 0;
// fsErrNotFound when the folder cannot be named in the program's form, fsErrOverflow when it
// does not fit size - 1 characters (out empty in both cases).
int32_t ZQGetAppRelativePath(char* out, int32_t size);
// A platform folder id (kZQFolderDocuments, kZQFolderLocalAppData, kZQFolderAppData,
// kZQFolderCommonAppData of zqnative.h): 0 and an empty out when the folder is unknown;
// otherwise 1 with its path (empty when it cannot be named in the program's form or does not fit
// size - 1 characters: a path cut short would name another folder).
int32_t ZQWinGetSpecialFolder(int32_t folderID, char* out, int32_t size);
// The documents folder when it is known, else the program folder. Answers as
// ZQGetAppRelativePath.
int32_t ZQGetHomeRelativePath(char* out, int32_t size);
// The temporary folder, corrected (ZQCorrectPath). Answers as ZQGetAppRelativePath.
int32_t ZQGetTempFolderPath(char* out, int32_t size);
// Opens the file with the desktop's opener and the parameters (ZQNativeLaunch): 0 once it is
// started; fsErrNotFound for a missing file, fsErrCannotRun when the desktop has no opener.
int32_t ZQExecute(const char* file, const char* parameters);

// A path read from configuration: an absolute POSIX path is turned into the program's form
// (zqnative.h, ZQNativePathToProgram); anything else is copied as it is. Answers 0 or the
// translated error, with out empty on failure. out holds size bytes.
int32_t ZQPathFromConfig(const char* text, char* out, int32_t size);
