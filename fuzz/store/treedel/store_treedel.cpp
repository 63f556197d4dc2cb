// Untrusted stored files through deletion: the first byte chooses the reader, the rest is the
// file. 0: the bytes are the container file "KRInfo" of a folder that DeleteTree empties (its
// header, recycle list and item records are read and their links deleted); 1: the bytes are a
// document whose attachment files DeleteAttachments removes (header and attachment records).
// Links in the input may name any file of the scratch post office; the registry's own files are
// put back after each run.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/storescratch.h"
#include "postoffice/server/voltable.h"
#include "store/treedel/treedel.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/file/cffile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string* input = storescratch::InputFile();
  if (input == nullptr || size < 1 || size > 1 << 16) return 0;
  const std::filesystem::path folder = std::filesystem::path(*input).parent_path();
  const std::string box = (folder / "box").string();
  std::filesystem::create_directories(box);
  if (data[0] == 0) {
    fidscratch::Write(box + "/KRInfo", data + 1, size - 1);
    (void)DeleteTree(1, kFidPostOffice);
  } else {
    fidscratch::Write(*input, data + 1, size - 1);
    CFile* file = nullptr;
    if (MakeFileRef(&file) == 0) {
      if (file->IByFID(kFidPrimaryVolume, kFidPostOffice, reinterpret_cast<const uint8_t*>("\x05" "input")) == 0) {
        (void)DeleteAttachments(file, 0);
      }
      DestroyFileRef(file);
    }
  }
  if (!std::filesystem::exists(folder / "MASTER.FID")) fidscratch::ValidMaster((folder / "MASTER.FID").string());
  if (!std::filesystem::exists(folder / "VOLUME.FID")) {
    fidscratch::ValidVolume((folder / "VOLUME.FID").string(), "ZUZU");
  }
  return 0;
}
