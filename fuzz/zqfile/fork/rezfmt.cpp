// Opens untrusted bytes as a resource-fork file, alone or embedded in a larger file, and runs
// every lookup over what it finds; when the fork opens, edits it and commits, and opens the
// result again. The first byte chooses the placement.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "zqfile/fork/crezfmt.h"
#include "base/mem/zqmem.h"

namespace {

// Context for both callbacks, handed through their `void*`. `type` ends up as the last type
// enumerated and stays 0 when there was none.
struct Walk {
  CRezFmt* rez;
  ResType type;
};

tEnumRezReturnCode EachResource(ResType type, int16_t id, ConstStringPtr name, uint16_t,
                                void* context) {
  CRezFmt* rez = static_cast<Walk*>(context)->rez;
  // This handle is only locked and unlocked here, while the detached one further down is disposed
  // here. The detaching call comes last, after the lookups that go by type, ID and name.
  ZQHandle h = rez->GetResource(type, id);
  if (h != 0) {
    void* p = ZQLock(h, nullptr);
    if (p != nullptr) ZQUnLock(h, 0);
  }
  (void)rez->GetResourceSize(type, id);
  int32_t position = 0, size = 0;
  (void)rez->GetRezFileInfo(type, id, nullptr, &position, &size);
  (void)rez->GetNamedResource(type, name);
  Str255 back;
  (void)rez->GetRezName(type, id, back);
  int16_t found = 0;
  (void)rez->GetRezID(type, name, &found);
  ZQHandle detached = rez->GetDetachedResource(type, id);
  if (detached != 0) ZQDispose(&detached);
  return kEnumRezContinue;
}

tEnumRezReturnCode EachType(ResType type, void* context) {
  Walk* walk = static_cast<Walk*>(context);
  // Each type overwrites the one before, so after the walk the last type is left for the removal
  // and the addition.
  walk->type = type;
  walk->rez->EnumResources(type, EachResource, context);
  return kEnumRezContinue;
}

// The fork's path in the program's form (C: is the root of the POSIX tree).
std::string ScratchPath(std::string* posix) {
  char folder[64];
  // The process ID keeps fuzzing processes that run side by side from writing the same file.
  std::snprintf(folder, sizeof folder, "/tmp/qvs-fuzz-rez-%d", int(getpid()));
  mkdir(folder, 0700);
  *posix = std::string(folder) + "/fork.bin";
  return "C:" + *posix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string posix;
  std::string path = ScratchPath(&posix);
  // Only `path` gets backslashes. `posix` keeps its slashes, because `fopen` needs the system's
  // own form.
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  // The first byte only carries this choice and is not written to the file.
  const bool embedded = (data[0] & 1) != 0;
  FILE* out = std::fopen(posix.c_str(), "wb");
  if (out == nullptr) return 0;
  // With 10 input bytes the embedded file is 7 + 9 + 3 = 19 bytes long and the fork lies at
  // offsets 7 to 15. The 7 must agree with the base offset set below.
  if (embedded) std::fwrite("PREFIX!", 1, 7, out);
  std::fwrite(data + 1, 1, size - 1, out);
  if (embedded) std::fwrite("END", 1, 3, out);
  std::fclose(out);

  CFile* file = CFile::NewDiskFile();
  if (file == nullptr || file->IByPath(path.c_str()) != fsNoErr ||
      file->Open(fsReadWrite, fsShareNone) != fsNoErr) {
    if (file != nullptr) file->Dispose();
    return 0;
  }
  CRezFmt* rez = new CRezFmt();
  if (embedded) rez->SetRezBaseOffset(7, int32_t(size - 1));
  if (rez->IByOpenFile(file) == 0) {
    Walk walk{rez, 0};
    rez->EnumTypes(EachType, &walk);
    rez->PurgeAllResources();
    rez->EnumTypes(EachType, &walk);
    (void)rez->CheckIntegrity();
    if (walk.type != 0) {
      rez->RemoveResource(walk.type, 0);
      ZQHandle h = ZQNewHandle(3);
      // The handle is disposed here only when the addition fails; otherwise it is left to `rez`.
      // The name is a Pascal string, its length 3 in front.
      if (h != 0 && rez->AddResource(h, walk.type, 77, reinterpret_cast<ConstStringPtr>("\3abc")) != 0) {
        ZQDispose(&h);
      }
    }
    if (rez->Commit() == 0) {
      CRezFmt* again = new CRezFmt();
      // The committed edits may have changed the fork's length, so `size - 1` no longer describes
      // it.
      if (embedded) again->SetRezBaseOffset(7, -1);
      if (again->IByOpenFile(file) == 0) {
        Walk walk2{again, 0};
        again->EnumTypes(EachType, &walk2);
      }
      again->Dispose();
    }
  }
  // `rez` and `again` work on the same open `file`, so they are disposed before it is closed.
  rez->Dispose();
  file->Close(0);
  file->Dispose();
  return 0;
}
