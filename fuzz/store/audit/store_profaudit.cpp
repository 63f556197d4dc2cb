// Untrusted bytes as a user's "KRProf" in the folder "box" of the scratch post office, audited
// as a single-entry audit (the mailbox checks included), and the same bytes as a directory entry
// of that user diagnosed. Whatever the bytes, the audit and the diagnosis read only what the
// files and the record hold.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/storescratch.h"
#include "poadmin/oddiag/diagod.h"
#include "store/audit/profaudit.h"
#include "zqfile/fid/fidutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* office = new storescratch::PostOffice("box");
  static const std::string path = office->scratch.drive + "/ZUZU/box/KRProf";
  if (!office->ready || size > 1 << 16) return 0;
  tDirInfo* root = nullptr;
  tDirInfo* box = nullptr;
  if (fidID2Dir(&root, kFidPrimaryVolume, 0xD001) != 0 || fidGetChild(&box, root, "box") != 0 ||
      box == nullptr)
    return 0;
  fidscratch::Write(path, data, size);
  tClientRec record{};
  std::memcpy(&record, data, size < sizeof record ? size : sizeof record);
  // The home folder is the one holding the input; the rest of the entry is the input's.
  record.kind = uint16_t((record.kind & 0xFF00) | 1);
  record.homeVolume = 1;
  record.homeFolder = box->id;
  int32_t expired = 0, changed = 0;
  uint32_t features = 0;
  tPrivileges privs{};
  tUPShared* shared = nullptr;
  if (AuditUserProfile(record, &expired, &features, &privs, &changed, &shared, 1) == 0 &&
      shared != nullptr)
    AuditUnlinkUserProf(shared);
  CDiagOD diag;
  (void)diag.Diagnose(record);
  return 0;
}
