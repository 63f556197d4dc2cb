// Native error translation: the platform's error numbers become file errors, and the errors the
// file layer does not expect are reported with the system's own text.
//
// Two switches are read from section "Debug" of the INI file at the first translation and kept
// for the rest of the run: "FSERR" (default 0), the report level, and "FSTB" (default 0), which
// when not 0 follows every report with a traceback of the calling task. Each row of the native
// table (zqnative.h, ZQNativeErrorRow) carries the file error it becomes and the smallest FSERR
// level at which it is reported; rows marked always are reported at any level.
#pragma once

#include <cstdint>

#include "zqfile/file/zqfileerrors.h"

// Translates a native error number (0 is success). The row is chosen by the low 16 bits of code.
// A row's error is answered, reported first when FSERR reaches the row's level. A number that
// means a damaged file system reports "*** File system damage discovered - run CHKDSK ***" and
// continues as an unknown number. Unknown numbers: a code in 4101-4128 (a file error passed
// through a platform path) is answered unchanged and silently; any other is reported and answers
// fsErrOperation.
tFileErrors TranslateNativeError(int32_t code);

// Reports one unexpected platform error: "Unexpected file system error code: %ld (%08lXh)", then,
// when the system has a text for it, "Windows error %ld is \"%s\"", then with traceback set a
// traceback of the calling task. Reports go through ZQTaskReport.
void ZQFileUnexpectedError(int32_t code, int32_t traceback);
