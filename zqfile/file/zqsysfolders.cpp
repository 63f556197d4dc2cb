/*
 * Answers where the special folders lie, as paths in the program's form. The native layer delivers
 * a POSIX directory into a large local buffer, and ProgramForm converts it and checks that it fits
 * the caller's buffer, leaving an empty string when it does not. The home folder is the documents
 * folder with the program folder as fallback, and gAppRelativeName takes the place of the latter
 * when set. Launching a file and reading a path from configuration use the same native layer and
 * translate its error codes.
 */
#include "zqfile/file/zqsysfolders.h"

#include <cstring>

#include "zqfile/file/zqfileerrors.h"
#include "zqfile/file/zqnative.h"
#include "zqfile/file/zqnativeerror.h"
#include "zqfile/file/zqpath.h"
#include "base/text/zqstring.h"

const char* gAppRelativeName = nullptr;

namespace {

// A POSIX directory in the program's form. A path cut short would name another folder: one that
// does not fit size - 1 characters leaves out empty and answers fsErrOverflow.
int32_t ProgramForm(const char* directory, char* out, int32_t size) {
  // Converted into a local buffer first, so that out receives a whole path or stays empty.
  char path[256];
  out[0] = '\0';
  if (ZQNativePathToProgram(directory, path, int32_t(sizeof path)) != 0) return fsErrNotFound;
  // A size of 64 takes a path of 63 characters; the last byte is for the terminator.
  if (std::strlen(path) > size_t(size - 1)) return fsErrOverflow;
  std::strcpy(out, path);
  return fsNoErr;
}

}  // namespace

int32_t ZQGetSpecialFolder(int32_t which, char* out, int32_t size) {
  if (out == nullptr || size <= 0) return fsErrBadArgs;
  out[0] = '\0';
  switch (which) {
    case sfHome:
      return ZQGetHomeRelativePath(out, size);
    case sfAppRelative:
    case sfAppFolder:
      return ZQGetAppRelativePath(out, size);
    case sfAppRoot: {
      const int32_t error = ZQGetAppRelativePath(out, size);
      if (error == fsNoErr && size >= 4) ZQTruncateToRoot(out);
      return error;
    }
    case sfTemp:
      return ZQGetTempFolderPath(out, size);
    default:
      return fsErrNotImplemented;
  }
}

int32_t ZQGetAppRelativePath(char* out, int32_t size) {
  if (out == nullptr || size <= 0) return fsErrBadArgs;
  if (gAppRelativeName != nullptr) {
    cstrncpy(out, gAppRelativeName, size - 1);
    return fsNoErr;
  }
  char directory[4096];
  ZQNativeProgramDirectory(directory, int32_t(sizeof directory));
  return ProgramForm(directory, out, size);
}

int32_t ZQWinGetSpecialFolder(int32_t folderID, char* out, int32_t size) {
  if (out == nullptr || size <= 0) return 0;
  out[0] = '\0';
  char directory[4096];
  if (!ZQNativeSpecialDirectory(folderID, directory, int32_t(sizeof directory))) return 0;
  // The error is dropped on purpose of the contract: 1 says that the folder is known, and an empty
  // out says that its path could not be given.
  ProgramForm(directory, out, size);
  return 1;
}

int32_t ZQGetHomeRelativePath(char* out, int32_t size) {
  if (out == nullptr || size <= 0) return fsErrBadArgs;
  // Both tests are needed, since a known folder with an unusable path answers 1 with an empty out.
  // Either case falls back to the program folder.
  if (ZQWinGetSpecialFolder(kZQFolderDocuments, out, size) && out[0] != '\0') return fsNoErr;
  return ZQGetAppRelativePath(out, size);
}

int32_t ZQGetTempFolderPath(char* out, int32_t size) {
  if (out == nullptr || size <= 0) return fsErrBadArgs;
  char directory[4096];
  ZQNativeTempDirectory(directory, int32_t(sizeof directory));
  const int32_t error = ProgramForm(directory, out, size);
  ZQCorrectPath(out);
  return error;
}

int32_t ZQExecute(const char* file, const char* parameters) {
  if (file == nullptr || file[0] == '\0') return fsErrBadArgs;
  return TranslateNativeError(ZQNativeLaunch(file, parameters));
}

int32_t ZQPathFromConfig(const char* text, char* out, int32_t size) {
  if (out == nullptr || size <= 0) return fsErrBadArgs;
  out[0] = '\0';
  if (text == nullptr) return fsNoErr;
  // Just a leading slash marks a native path. Relative paths and paths already in the program's
  // form pass through unchanged.
  if (text[0] != '/') {
    if (std::strlen(text) + 1 > size_t(size)) return fsErrOverflow;
    std::strcpy(out, text);
    return fsNoErr;
  }
  const int32_t native = ZQNativePathToProgram(text, out, size);
  if (native != 0) {
    // Clears whatever the conversion may have left, so that a failure shows as an empty path.
    out[0] = '\0';
    return TranslateNativeError(native);
  }
  return fsNoErr;
}
