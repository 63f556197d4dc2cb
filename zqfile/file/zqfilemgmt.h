// Disk file management beneath CDiskFile's Create/CreateUniq/MoveTo/IByDialog: made-up unique
// names, creating and moving under them, and the file dialog seam.
//
// Unique names are upper-case letters: a first letter chosen from the tick count (ZQTickCount
// modulo 26) and a tail of up to seven letters counted like an odometer. From a first letter Q
// the candidates are Q, QA ... QZ, QAA, QAB ... QZZ, QAAA ... QZZZZZZZ; the next one answers
// fsErrCannotCreate.
//
// Threads: scheduler thread; the platform calls of ZQCreateUniq go to a worker for an
// asynchronous caller, ZQMoveUniq always runs on the calling thread.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"

// The candidate being formed: the caller's full path buffer (256 bytes), the tail of the leaf
// inside it (just behind the first letter) and the index of the tail's last letter.
struct tUniqContext {
  char* path;
  char* tail;
  uint16_t index;
};

// Forms the first candidate in path (256 bytes): folderPath (copied into path first unless
// path already is it) with a backslash unless it ends in one, then the first letter. leaf (64
// bytes, may be null) receives the letter. fsErrOverflow when it does not fit 255 characters.
int32_t ZQFirstUniq(tUniqContext* context, char* path, const char* folderPath, char* leaf);
// The next candidate (path must be the context's, else fsErrBadArgs); fsErrCannotCreate after
// the seven-letter tail of all Z. leaf (may be null) receives the first letter plus the tail.
int32_t ZQNextUniq(tUniqContext* context, char* path, char* leaf);
// Creates a new empty file (folder 0) or folder (folder 1) under the first free candidate in
// folderPath; leaf (64 bytes) receives its name (empty on failure). An existing candidate, or a
// creation that lost a race (fsErrExists), moves on; any other failure ends it. Every attempt
// counts a platform call.
int32_t ZQCreateUniq(const char* folderPath, int32_t folder, char* leaf, int32_t asynchronous);
// Moves sourcePath into folderPath under the first free candidate (never replacing anything);
// leaf receives the name (empty on failure).
int32_t ZQMoveUniq(const char* sourcePath, const char* folderPath, char* leaf,
                   int32_t asynchronous);

// ---- The file dialog seam ----

// Dialog option bits (the values of the platform's own).
constexpr uint32_t kZQDialogOverwritePrompt = 0x2;
constexpr uint32_t kZQDialogHideReadOnly = 0x4;
constexpr uint32_t kZQDialogExplorer = 0x80000;
constexpr uint32_t kZQDialogPathMustExist = 0x800;
constexpr uint32_t kZQDialogFileMustExist = 0x1000;

// What a file dialog shows. The filters are lists of NUL-separated entries ending in two NULs;
// every text is valid for the duration of the call only.
struct tZQFileDialog {
  int32_t save;                  // 1: the save dialog; 0: the open dialog
  const char* filter;            // pairs of a description and a pattern
  const char* customFilter;      // may be empty
  int32_t filterIndex;           // 1 = the first pair
  const char* initialName;       // may be empty
  const char* initialFolder;     // the object's folder path
  const char* title;             // empty: the dialog's own
  const char* defaultExtension;  // may be empty
  uint32_t flags;                // kZQDialog* bits
  int32_t maxName;               // longest name the dialog accepts (254)
};
// Shows the dialog modally (keeping the tasks running through the console's idle calls); writes
// the chosen full path (program form) into chosen (size bytes) and answers 1, or answers 0 when
// cancelled.
using tZQFileDialogProc = int32_t (*)(const tZQFileDialog* dialog, char* chosen, int32_t size);
// Installs the console's dialog (null: none). Without one, every dialog answers cancelled, as a
// headless server must.
void ZQSetFileDialogProc(tZQFileDialogProc proc);
tZQFileDialogProc ZQGetFileDialogProc();
