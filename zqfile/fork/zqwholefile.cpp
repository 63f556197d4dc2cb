#include "zqfile/fork/zqwholefile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "zqfile/file/zqnative.h"
#include "zqfile/file/zqnativeerror.h"
#include "zqfile/fork/zqwholefile_testing.h"

tZQFileWriteStepHook gZQFileWriteStepHook = nullptr;

void ZQFileWriteStep() {
  if (gZQFileWriteStepHook != nullptr) gZQFileWriteStepHook();
}

namespace {

constexpr uint32_t kWriteChunk = 65536;

// The temporary name of a file being replaced: its name with ".$RZ", the name cut so that the
// leaf stays within 63 characters.
void TempPathOf(const char* path, char* out, size_t size) {
  std::snprintf(out, size, "%.*s.$RZ", int(std::min<size_t>(std::strlen(path), size - 5)), path);
  const char* leaf = std::strrchr(out, '\\');
  const size_t leafLength = std::strlen(leaf != nullptr ? leaf + 1 : out);
  if (leafLength > 63) {
    const size_t cut = leafLength - 63;
    char* dot = out + std::strlen(out) - 4;
    std::memmove(dot - cut, dot, 5);
  }
}

}  // namespace

namespace {

// The rewrite of ZQReplaceFileContents and ZQReplaceHeldFileContents: with held set, target is
// open and stays so until the replacement is written, then is closed and replaced at once.
// With keepSpare the temporary file is not consumed: an existing one is written over, and after
// the swap it holds the old contents, kept for the next rewrite.
int32_t ReplaceContents(CFile* target, const void* data, uint32_t size, bool held,
                        bool syncsAside, bool keepSpare = false) {
  if (target == nullptr || (data == nullptr && size > 0)) return fsErrBadArgs;
  if (held && (target->IsOpen() == 0 || target->GetFork() == fsResourceFork)) return fsErrBadArgs;
  if (!held && target->IsOpen() != 0) return fsErrAlreadyOpen;
  char path[256];
  int32_t error = target->GetPath(path, int16_t(sizeof path));
  if (error != fsNoErr) return error;
  if (target->GetFork() == fsResourceFork) {
    // The fork lives in the file's sidecar, which is replaced whole by the platform.
    ZQFileWriteStep();
    return TranslateNativeError(ZQNativeReplaceResourceFork(path, data, size));
  }
  char tempPath[256];
  TempPathOf(path, tempPath, sizeof tempPath);
  CFile* temp = CFile::NewDiskFile();
  if (temp == nullptr) return fsErrNoMemory;
  error = temp->IByPath(tempPath);
  const bool reuse = error == fsNoErr && keepSpare && temp->Exists();
  if (error == fsNoErr && !reuse && temp->Exists()) error = temp->Delete();
  if (error == fsNoErr && !reuse) {
    ZQFileWriteStep();
    error = temp->Create();
  }
  if (error == fsNoErr) error = temp->Open(fsReadWrite, fsShareNone);
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  for (uint32_t done = 0; error == fsNoErr && done < size; done += kWriteChunk) {
    ZQFileWriteStep();
    error = temp->Write(bytes + done, int32_t(std::min(kWriteChunk, size - done)));
  }
  if (error == fsNoErr && reuse) {
    // A spare written over keeps its blocks: only what passes the new end goes.
    ZQFileWriteStep();
    error = temp->SetEOF(int32_t(size));
  }
  if (temp->IsOpen()) {
    const int32_t closeError = temp->Close(0);
    if (error == fsNoErr) error = closeError;
  }
  if (error == fsNoErr) {
    ZQFileWriteStep();
    if (held) {
      // Closed and replaced with nothing between that could let another task open the old file.
      target->SetAsync(0);
      error = target->Close(0);
    }
  }
  if (error == fsNoErr) {
    // Flushes the new file, renames it over the old one (or swaps the two) and flushes the
    // folder.
    error = TranslateNativeError(keepSpare ? ZQNativeExchangeFile(tempPath, path, syncsAside)
                                           : ZQNativeReplaceFile(tempPath, path, syncsAside));
  }
  if (error != fsNoErr && temp->Exists()) temp->Delete();
  temp->Dispose();
  return error;
}

}  // namespace

int32_t ZQReplaceFileContents(CFile* target, const void* data, uint32_t size, bool syncsAside) {
  return ReplaceContents(target, data, size, false, syncsAside);
}

int32_t ZQReplaceHeldFileContents(CFile* target, const void* data, uint32_t size) {
  return ReplaceContents(target, data, size, true, false);
}

int32_t ZQReplaceFileContentsKeepingSpare(CFile* target, const void* data, uint32_t size,
                                          bool syncsAside) {
  return ReplaceContents(target, data, size, false, syncsAside, true);
}

int32_t ZQDeleteReplaceSpare(CFile* target) {
  if (target == nullptr) return fsErrBadArgs;
  char path[256];
  int32_t error = target->GetPath(path, int16_t(sizeof path));
  if (error != fsNoErr) return error;
  char tempPath[256];
  TempPathOf(path, tempPath, sizeof tempPath);
  CFile* temp = CFile::NewDiskFile();
  if (temp == nullptr) return fsErrNoMemory;
  error = temp->IByPath(tempPath);
  if (error == fsNoErr && temp->Exists()) error = temp->Delete();
  temp->Dispose();
  return error;
}

int32_t ZQReplaceFileWith(CFile* target, CFile* replacement) {
  if (target == nullptr || replacement == nullptr) return fsErrBadArgs;
  if (target->IsOpen() || replacement->IsOpen()) return fsErrAlreadyOpen;
  char path[256];
  char from[256];
  int32_t error = target->GetPath(path, int16_t(sizeof path));
  if (error == fsNoErr) error = replacement->GetPath(from, int16_t(sizeof from));
  if (error != fsNoErr) return error;
  ZQFileWriteStep();
  return TranslateNativeError(ZQNativeReplaceFile(from, path));
}
