// Harness of the document-data tests: the test post office with the small tree of storetree.h,
// the document services installed, and uploads of file objects as attachments of its message.
#pragma once

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pstrings.h"
#include "store/docs/attach.h"
#include "store/docs/docinstall.h"
#include "store/docs/upload.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "storepo.h"
#include "storetree.h"

namespace docstest {

using Bytes = std::vector<uint8_t>;

// Bytes that differ from block to block, so that a block written at a wrong place shows.
inline Bytes Pattern(size_t length, uint8_t seed) {
  Bytes out(length);
  for (size_t i = 0; i < length; ++i) out[i] = uint8_t(seed + i * 7 + i / 251);
  return out;
}

inline Bytes FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file to attach: its information and forks.
struct Upload {
  const char* name;
  const char* display;  // soft field 8010 ("" none)
  uint32_t type;        // four characters as stored
  uint32_t creator;
  uint16_t flags;       // MakeAttachRec's flags (2: carried by the editor data)
  Bytes data;
  Bytes rez;
};

inline uint32_t Four(const char* text) {
  return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 |
         uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 24;
}

class DocsTest : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    InstallItemRecords();
    InstallDocumentServices();
    ASSERT_EQ(storetree::CreateTree(&made_), 0);
  }
  void TearDown() override {
    for (tOCB** ocb : {&message_, &folder_ocb_}) {
      if (*ocb != nullptr) (void)CloseObj(*ocb, kCloseListNone);
      *ocb = nullptr;
    }
    StorePOTest::TearDown();
  }

  // Opens the folder and the message in it for changes, the message linked as item 0.
  void OpenMessage() {
    tOLink folderLink = made_.folder;
    ASSERT_EQ(ObjOpen(&folderLink, &folder_ocb_, fsReadWrite, 0, 0), 0);
    tOLink messageLink = made_.message;
    ASSERT_EQ(ObjOpen(&messageLink, &message_, fsReadWrite, 0, 0), 0);
    LinkOCB(message_, folder_ocb_);
    message_->itemIndex = 0;
  }
  // Writes and closes the message and the folder.
  void CloseMessage() {
    ASSERT_EQ(CloseObj(message_, kCloseListNone), 0);
    message_ = nullptr;
    ASSERT_EQ(CloseObj(folder_ocb_, kCloseListNone), 0);
    folder_ocb_ = nullptr;
    FlushVolumes();
  }

  // Creates the attachment's file object and its partial record in the message; *file is the
  // file's OCB, open for the upload and linked under the message.
  static int Begin(tOCB* message, const Upload& up, tOCB** file, int32_t* index, tOLink* link) {
    tMacFileInfo info;
    info.type = up.type;
    info.creator = up.creator;
    std::memcpy(info.name, PStr(up.name).b, std::strlen(up.name) + 1);
    info.dataSize = uint32_t(up.data.size());
    info.rezSize = uint32_t(up.rez.size());
    info.created = 3000000000u;
    info.modified = 3000000100u;
    tAttachment record;
    int error = MakeAttachRec(&record, info, message, up.flags,
                              up.display[0] != 0 ? PStr(up.display).b : nullptr);
    if (error != 0) return error;
    MakeOLink(tDiskLink::Decode(record.bytes + 98), kObjQVF, link);
    int32_t unused = -1;
    error = ObjCreate(link, nullptr, file, &unused, 0, 0);
    if (error != 0) return error;
    // The upload fills in the sizes.
    info.dataSize = 0;
    info.rezSize = 0;
    SetMacFileInfo(reinterpret_cast<tFileObjHeader*>((*file)->ofr->header), info);
    record.SetItemFlags(uint16_t(record.ItemFlags() | kItemPartial));
    *index = 32000;
    error = StuffAttach(message, index, &record, kAttInsert);
    if (error != 0) return error;
    LinkOCB(*file, message);
    (*file)->itemIndex = *index;
    (*file)->partialUpload = 1;
    return 0;
  }
  // Uploads the fork from `from` on in blocks of `block` bytes; the last block completes it
  // unless `stopAt` cuts the upload short (then the file is closed as a cut connection does).
  static int Send(tOCB** file, const Bytes& bytes, size_t from, int16_t fork, size_t block,
                  size_t stopAt = SIZE_MAX) {
    size_t at = from;
    do {
      const size_t n = std::min(block, bytes.size() - at);
      const bool last = at + n == bytes.size();
      if (!last && at + n > stopAt) break;
      const int error = InsertFile(bytes.data() + at, int32_t(n), last ? 1 : 0, fork, file,
                                   kCloseListNone);
      if (error != 0) return error;
      at += n;
      if (at >= stopAt && !last) break;
    } while (at < bytes.size());
    if (at < bytes.size()) return CloseObj(*file, kCloseListNone);
    return 0;
  }
  // A whole upload in one go: data fork, then resource fork.
  static int Attach(tOCB* message, const Upload& up, size_t block, tOLink* link) {
    tOCB* file = nullptr;
    int32_t index = -1;
    int error = Begin(message, up, &file, &index, link);
    if (error == 0) error = Send(&file, up.data, 0, kPartDF, block);
    if (error == 0) error = Send(&file, up.rez, 0, kPartRF, block);
    return error;
  }

  std::string PathOf(const tOLink& link) {
    tOLink l = link;
    tOCB* ocb = nullptr;
    if (ObjOpen(&l, &ocb, fsRead, 0, 0) != 0) return "";
    const std::string path = Native(ocb->ofr);
    (void)CloseObj(ocb, kCloseListNone);
    return path;
  }

  storetree::Created made_;
  tOCB* folder_ocb_ = nullptr;
  tOCB* message_ = nullptr;
};

}  // namespace docstest
