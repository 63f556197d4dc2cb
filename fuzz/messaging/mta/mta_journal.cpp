// The mail transfer agent's queue journal as the next start finds it in the server folder: the
// input is the file. Opening it must answer a code or the records it holds undelivered, never
// crash, hang or take memory beyond the file's entries; a record read back is written again as
// it was read, and an append and its done mark leave the file readable with the same records.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "messaging/mta/mtajournal.h"

namespace {

struct Scratch {
  std::string folder;
  std::string path;
  Scratch() {
    char pattern[] = "/tmp/qvs-fuzz-mtaj-XXXXXX";
    folder = mkdtemp(pattern);
    path = folder + "/MTAQueue";
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

bool SameRecord(const tMTARec& a, const tMTARec& b) {
  uint8_t left[kMTAJournalEntry];
  uint8_t right[kMTAJournalEntry];
  MTAJournalEncode(a, kMTAJournalQueued, 1, left);
  MTAJournalEncode(b, kMTAJournalQueued, 1, right);
  return std::memcmp(left, right, kMTAJournalEntry) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  // Every whole entry decodes or is refused; what decodes encodes to a record that reads back
  // the same.
  for (size_t at = 0; at + kMTAJournalEntry <= size; at += kMTAJournalEntry) {
    uint8_t kind = 0;
    uint64_t seq = 0;
    tMTARec record;
    if (!MTAJournalDecode(data + at, &kind, &seq, &record)) continue;
    if (seq == 0 || (kind != kMTAJournalQueued && kind != kMTAJournalDone)) abort();
    if (record.name[0] > 31 || record.link.link.name[0] > 31) abort();
    uint8_t again[kMTAJournalEntry];
    MTAJournalEncode(record, kind, seq, again);
    uint8_t kind2 = 0;
    uint64_t seq2 = 0;
    tMTARec record2;
    if (!MTAJournalDecode(again, &kind2, &seq2, &record2)) abort();
    if (kind2 != kind || seq2 != seq || !SameRecord(record, record2)) abort();
  }

  std::ofstream(scratch.path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), std::streamsize(size));
  std::vector<tMTARec> outstanding;
  if (MTAJournalOpen(scratch.path, &outstanding) != 0) return 0;
  if (outstanding.size() > size / kMTAJournalEntry) abort();
  if (MTAJournalOutstanding() != outstanding.size()) abort();
  // One more record and its done mark: the next start finds what this one found.
  tMTARec extra;
  extra.action = 0;
  extra.queue = 2;
  if (MTAJournalQueued(&extra) != 0) abort();
  MTAJournalDone(extra.journalSeq);
  MTAJournalClose();
  std::vector<tMTARec> reread;
  if (MTAJournalOpen(scratch.path, &reread) != 0) abort();
  MTAJournalClose();
  if (reread.size() != outstanding.size()) abort();
  for (size_t i = 0; i < reread.size(); ++i) {
    if (reread[i].journalSeq != outstanding[i].journalSeq) abort();
    if (!SameRecord(reread[i], outstanding[i])) abort();
  }
  return 0;
}
