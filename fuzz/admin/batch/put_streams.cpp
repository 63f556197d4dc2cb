// The stream files PUT loads into a document (+FS: body, style and editor-data records; the
// history's checked records) on a document of the scratch post office. The document is loaded
// into memory and its changes dropped at close, so every run starts from the same document.
//
// Input: a flags byte (bit 0: a history stream, else a body stream), then the file's bytes.
// A body stream is checked here against an independent reading of its records: a well-formed
// one loads and each part holds the bytes of its last record; anything else is refused with
// 4118 and changes nothing. A history stream loads whole records only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "admin/batch/batch.h"
#include "fuzz/storescratch.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/document.h"
#include "store/record/objtypes.h"

namespace {

constexpr int32_t kRefused = 4118;
constexpr size_t kHead = 8;
constexpr size_t kHistoryRecord = 76;

// The parts a well-formed body stream sets (the last record of a part wins); false when the
// stream is not well formed.
bool ReadBodyStream(const std::string& data, std::map<int16_t, std::string>* parts) {
  size_t at = 0;
  while (at < data.size()) {
    if (data.size() - at < kHead) return false;
    const auto byte = [&](size_t i) { return uint32_t(uint8_t(data[at + i])); };
    const int16_t part = int16_t(byte(0) << 8 | byte(1));
    const uint32_t length = byte(4) << 24 | byte(5) << 16 | byte(6) << 8 | byte(7);
    at += kHead;
    if (part != kPartBody && part != kPartStyle && part != kPartDocEd) return false;
    if (length == 0 || length > data.size() - at) return false;
    (*parts)[part] = data.substr(at, length);
    at += length;
  }
  return true;
}

std::string Part(tOCB* document, int16_t part) {
  const tDocHeader* header = document->ofr->Doc();
  const int64_t at = DocOffset(*header, part, 0);
  const int64_t size = DocPartLength(*header, part);
  const uint8_t* bytes = smBytes(&document->ofr->data);
  if (bytes == nullptr || at < 0 || size <= 0) return {};
  return std::string(reinterpret_cast<const char*>(bytes + at), size_t(size));
}

struct Paper {
  bool ready = false;
  tOLink link;
};

Paper* MakePaper() {
  auto* paper = new Paper;
  tOLink folder;
  int32_t index = -1;
  paper->ready = storescratch::NewFolderItem("Paper", kObjDocument, &folder, &paper->link, &index,
                                             [](tOCB*) { return 0; }) == 0;
  return paper;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Paper* paper = MakePaper();
  if (!paper->ready || size < 1 || size > (1 << 16)) return 0;
  const bool history = (data[0] & 1) != 0;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  tOLink link = paper->link;
  tOCB* document = nullptr;
  if (ObjOpen(&link, &document, 3, 0, 0) != 0) return 0;
  if (GetIntoSM(document) != 0 || document->ofr->Doc() == nullptr) {
    (void)CloseObj(document, kCloseListNone);
    return 0;
  }
  const std::string before[] = {Part(document, kPartBody), Part(document, kPartStyle),
                                Part(document, kPartDocEd)};
  const uint16_t records = document->ofr->Doc()->HistCount();
  const int32_t error =
      PutSourceBytes(document, history ? int16_t(kPartHis) : int16_t(kPartBody), bytes, true, false);
  if (history) {
    const uint16_t now = document->ofr->Doc()->HistCount();
    if (bytes.size() % kHistoryRecord != 0 ? error != kRefused || now != records
                                           : error != 0 || now < records ||
                                                 now - records > bytes.size() / kHistoryRecord)
      std::abort();
  } else {
    std::map<int16_t, std::string> parts;
    if (ReadBodyStream(bytes, &parts)) {
      if (error != 0) std::abort();
      for (const auto& [part, expected] : parts)
        if (Part(document, part) != expected) std::abort();
    } else if (error != kRefused || Part(document, kPartBody) != before[0] ||
               Part(document, kPartStyle) != before[1] || Part(document, kPartDocEd) != before[2]) {
      std::abort();
    }
  }
  // Nothing of the run is kept.
  document->ofr->dirty = 0;
  (void)CloseObj(document, kCloseListNone);
  return 0;
}
