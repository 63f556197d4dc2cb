// Bounded runs of the object store's fuzz targets: seeded random and mutated inputs, under the
// sanitizers. Each target is compiled into its own namespace here.
#include <gtest/gtest.h>

#include "fuzzmutate.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/mem/zqmem.h"
#include "store/record/container.h"
#include "store/record/document.h"
#include "store/record/storedump.h"
#include "storetest.h"
#include "store/record/formdata.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"

namespace formdata_target {
// Runs four fuzz targets as ordinary tests, so a crash or a sanitizer report is what makes them
// fail. Each target's source is included in a namespace of its own, with its entry point renamed
// by a macro. The tests build seed inputs from hand-made field records and stored golden objects,
// then pass them to a shared runner that feeds them unchanged and then mutated. Two tests also
// overwrite bytes near the start of stored objects, where sizes and counts lie. The random
// generators have fixed seeds, so a failing run can be repeated.
#define LLVMFuzzerTestOneInput FormDataTarget
#include "fuzz/store/record/store_formdata.cpp"
#undef LLVMFuzzerTestOneInput
}  // namespace formdata_target

namespace records_target {
// The new name matters as well as the namespace: functions with C linkage and the same name are
// one function even in different namespaces. Guarded headers a target uses should already be
// included above, or their declarations would land inside this namespace.
#define LLVMFuzzerTestOneInput RecordsTarget
#include "fuzz/store/record/store_records.cpp"
#undef LLVMFuzzerTestOneInput
}  // namespace records_target

namespace docparts_target {
#define LLVMFuzzerTestOneInput DocPartsTarget
#include "fuzz/store/record/store_docparts.cpp"
#undef LLVMFuzzerTestOneInput
}  // namespace docparts_target

namespace fieldrecs_target {
#define LLVMFuzzerTestOneInput FieldRecsTarget
#include "fuzz/store/io/store_fieldrecs.cpp"
#undef LLVMFuzzerTestOneInput
}  // namespace fieldrecs_target

namespace {

using fuzztest::Mutate;

// The seed list must not be empty, because the seed of a round is picked by i modulo its size.
template <typename Target>
void RunTarget(Target target, const std::vector<std::string>& seeds, int rounds) {
  std::mt19937 random(27);
  for (const std::string& seed : seeds)
    target(reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
  for (int i = 0; i < rounds; ++i) {
    const std::string input = Mutate(seeds[size_t(i) % seeds.size()], &random);
    target(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
}

// Builds one field record: header, two type bytes with the high byte first, then the data. The
// size in the header counts the type bytes, so "abc" is recorded as 5. The header's own length
// varies, so take it from MakeURecHeader.
std::string Rec(uint16_t id, int32_t index, uint16_t type, const std::string& data) {
  tURecHeader header;
  const uint32_t n = MakeURecHeader(id, index, uint32_t(data.size() + 2), &header);
  std::string out(reinterpret_cast<const char*>(header.bytes), n);
  out += char(type >> 8);
  out += char(type);
  return out + data;
}

TEST(StoreFuzz, FormData) {
  std::vector<std::string> seeds;
  std::string all;
  for (uint16_t id = 1; id <= 14; ++id) {
    all += Rec(id, 0, kFVString, std::string("\x05hello", 6));
    // The explicit length is needed because the text starts with a zero byte; without it the
    // string would be empty.
    all += Rec(id, 0, kFVShort, std::string("\x00\x01", 2));
    all += Rec(id, 0, kFVLong, std::string("\x00\x00\x00\x01", 4));
    // The index runs from -1 to 4: id 6 gives -1 and id 5 gives 4, so a negative index is covered
    // too.
    all += Rec(id, int32_t(id % 6) - 1, kFVCheckBox, std::string("\x00\x02", 2));
  }
  seeds.push_back(all);
  seeds.push_back(Rec(11, 0, kFVString, std::string(500, 'x')));
  seeds.push_back(Rec(12, 9, kFVLong, std::string(4, '\x7f')));
  seeds.push_back(Rec(12, INT32_MAX, kFVLong, std::string(4, 1)) + Rec(13, 2, kFVRaw, "abc"));
  seeds.push_back(std::string("\0\0\0\x0d\x7f\xff\xff\xff\xff\xff\xff\xff", 12));
  RunTarget(formdata_target::FormDataTarget, seeds, 20000);
}

TEST(StoreFuzz, ContainerDocumentAndFileObjectReaders) {
  std::vector<std::string> seeds;
  for (const char* name : {"krinfo.bin", "document.bin", "fileobject.bin"}) {
    const std::vector<uint8_t> bytes = ReadGolden(name);
    seeds.emplace_back(bytes.begin(), bytes.end());
  }
  // Mutations of the headers, where the counts and sizes are.
  std::mt19937 random(5);
  std::vector<std::string> headerSeeds = seeds;
  for (int i = 0; i < 600; ++i) {
    std::string input = headerSeeds[size_t(i) % headerSeeds.size()];
    // The offset is not checked against the input, so every golden file used here must hold at
    // least 700 bytes.
    const size_t at = random() % 700;
    input[at] = char(random());
    if (i % 3 == 0) input[random() % 700] = char(0xFF);
    records_target::RecordsTarget(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
  RunTarget(records_target::RecordsTarget, seeds, 300);
}

}  // namespace

TEST(StoreFuzz, FieldRecordEdits) {
  std::vector<std::string> seeds;
  std::string run;
  for (uint16_t id = 1; id <= 5; ++id) run += Rec(id, id % 3, 1, std::string(id, 'v'));
  const std::string commands[] = {std::string("\x01\x00\x02\x44\x03\x88\x04\xF5", 8),
                                  std::string("\x00\x09\x01\x21\x02\x36\x03\xC0", 8)};
  for (const std::string& c : commands) {
    seeds.push_back(c + run);
    // Cutting three bytes leaves the last record's header promising five characters of data where
    // two remain.
    seeds.push_back(c + run.substr(0, run.size() - 3));
    seeds.push_back(c + std::string("\0\0\0\x02\xff\xff\xff\xff\0\0\0\x10", 12));
  }
  RunTarget(fieldrecs_target::FieldRecsTarget, seeds, 20000);
}

// An open document held in memory: its parts read through the header's sizes and the Form
// part's record headers walked, for the stored document and a Form of short and long records,
// then with their headers' sizes and counts mutated.
TEST(StoreFuzz, DocumentPartsInMemory) {
  std::vector<std::string> seeds;
  const std::vector<uint8_t> golden = ReadGolden("document.bin");
  seeds.emplace_back(golden.begin(), golden.end());
  // "ab" is added separately because a hex escape takes every hex digit that follows, so "\x02ab"
  // would be read as a single character. Index 70000 does not fit in 16 bits.
  const std::string form = Rec(5, 0, kFVString, std::string("\x02", 1) + "ab") +
                           Rec(6, 3, kFVLong, std::string(4, '\x01')) +
                           Rec(7, 70000, kFVRaw, "xyz");
  tDocHeader doc;
  doc.SetU32(220, 4);  // a Body before the Form
  doc.SetU32(230, uint32_t(form.size()));
  seeds.push_back(std::string(reinterpret_cast<const char*>(doc.bytes), kDocHeaderSize) + "BODY" +
                  form);
  std::mt19937 random(11);
  for (int i = 0; i < 2000; ++i) {
    std::string input = seeds[size_t(i) % seeds.size()];
    // This changes offsets 200 to 399, which include the sizes set at 220 and 230, so a seed must
    // be at least 400 bytes long.
    input[200 + random() % 200] = char(random());  // where the part sizes and counts are
    if (i % 4 == 0) input[random() % input.size()] = char(0xFF);
    docparts_target::DocPartsTarget(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
  RunTarget(docparts_target::DocPartsTarget, seeds, 3000);
}
