/*
 * Keeps small crash-recovery notes in the server folder, each a file of its own. Writing, reading
 * and removing share one helper that names the file, and each disposes of the file object it gets
 * before returning. Reading leaves it to the caller's check whether the bytes form a whole note,
 * and deletes a note that the check refuses.
 */
#include "postoffice/server/servernote.h"

#include "base/text/zqstring.h"
#include "postoffice/report/report.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/voltable.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/file/cffile.h"
#include "zqfile/fork/zqwholefile.h"
#include "zqfile/fork/zqwholefile_testing.h"

namespace {

// The note's file in the server folder (null and *error when it cannot be named).
CFile* NoteFile(const char* name, int32_t* error) {
  CFile* file = AllocFile();
  if (file == nullptr) {
    *error = 1002;
    return nullptr;
  }
  // Room for a name of at most 15 characters after the length byte.
  uint8_t leaf[16];
  CtoPstrcpy(leaf, name);
  *error = IByFolderID(file, gServerVRef > 0 ? VolIDtoVRef(gServerVRef) : gServerVRef,
                       gServerDirID, leaf);
  if (*error != 0) {
    file->Dispose();
    return nullptr;
  }
  return file;
}

}  // namespace

int32_t WriteServerNote(const char* name, const void* bytes, uint32_t size) {
  int32_t error = 0;
  CFile* file = NoteFile(name, &error);
  if (file == nullptr) return error;
  if (!file->Exists()) error = file->Create();
  if (error == 0) error = ZQReplaceFileContents(file, bytes, size);
  file->Dispose();
  return error;
}

int32_t ReadServerNote(const char* name, uint8_t* bytes, int32_t capacity,
                       bool (*whole)(const uint8_t* bytes, int32_t size, void* argument),
                       void* argument, const char* removed, int32_t* error) {
  *error = 0;
  CFile* file = NoteFile(name, error);
  if (file == nullptr) return 0;
  if (!file->Exists()) {
    file->Dispose();
    return 0;
  }
  int32_t got = capacity;
  *error = file->Open(fsRead, fsShareReadWrite);
  if (*error == 0) {
    const int32_t read = file->Read(bytes, &got);
    // End of file is the normal case, since capacity is meant to exceed a whole note; got then
    // tells how much was read.
    if (read != 0 && read != fsErrEOF) *error = read;
    file->Close(0);
  }
  // The check runs only after a good read, so a note that could not be read is kept; only one that
  // was read and refused is deleted.
  const bool accepted = *error == 0 && whole(bytes, got, argument);
  if (!accepted && *error == 0) {
    Report("%s", removed);
    *error = file->Delete();
  }
  file->Dispose();
  return accepted ? 1 : 0;
}

int32_t RemoveServerNote(const char* name) {
  int32_t error = 0;
  CFile* file = NoteFile(name, &error);
  if (file == nullptr) return error;
  ZQFileWriteStep();
  if (file->Exists()) error = file->Delete();
  file->Dispose();
  return error;
}
