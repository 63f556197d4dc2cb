// A session's read-ahead of a streamed file: a download's blocks, a pass's few at a time, come
// from reads of up to 128 KB, each byte the file's and none read twice; a change of any file through the file layer,
// another record, fork, part or session, or bytes outside those kept make it read again; what
// cannot be served that way (too many bytes, past the part, a failed read) is left to the caller.
#include "server/retrieval/readahead.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "store/io/openobj.h"
#include "zqfile/file/zqnativewrite.h"

namespace {

using engine::DropReadAhead;
using engine::kReadAheadBytes;
using engine::ReadAheadBytes;
using engine::ReadAheadsHeld;

// The file the reads take their bytes from: its parts' bytes, the reads made, a failure to give.
struct FakeFile {
  std::string bytes;
  std::vector<int32_t> readsAt;
  int32_t lastPart = -1;
  bool fail = false;
};

int ReadFake(void* context, int32_t part, int32_t at, int32_t n, uint8_t* out) {
  auto* file = static_cast<FakeFile*>(context);
  file->readsAt.push_back(at);
  file->lastPart = part;
  if (file->fail || at < 0 || size_t(at) + size_t(n) > file->bytes.size()) return 1;
  std::memcpy(out, file->bytes.data() + at, size_t(n));
  return 0;
}

std::string Numbered(size_t length, char salt) {
  std::string made;
  for (size_t i = 0; made.size() < length; ++i) made += std::to_string(i * 7 + size_t(salt)) + salt;
  made.resize(length);
  return made;
}

class SessionReadAhead : public ::testing::Test {
 protected:
  void TearDown() override {
    DropReadAhead(&sessionA_);
    DropReadAhead(&sessionB_);
  }
  // The n bytes at `at` through the session's read-ahead, as a string ("<null>" when refused).
  std::string Get(const int* session, const _OFR& record, int32_t part, int64_t at, int32_t n) {
    const uint8_t* got = ReadAheadBytes(session, &record, part, at, n,
                                        int64_t(file_.bytes.size()), &ReadFake, &file_);
    return got == nullptr ? "<null>" : std::string(reinterpret_cast<const char*>(got), size_t(n));
  }
  FakeFile file_;
  _OFR record_, other_;
  int sessionA_ = 0, sessionB_ = 0;
};

TEST_F(SessionReadAhead, PassesOfBlocksReadTheFileInWholePassesOfTheReadAhead) {
  constexpr int32_t kPass = 4 * 1034;  // four blocks of a 1044-byte packet
  file_.bytes = Numbered(1000000, 'a');
  std::string sent;
  for (int64_t at = 0; at < int64_t(file_.bytes.size()); at += kPass) {
    const int32_t n = int32_t(std::min<int64_t>(kPass, int64_t(file_.bytes.size()) - at));
    sent += Get(&sessionA_, record_, 12, at, n);
  }
  EXPECT_EQ(sent, file_.bytes);
  // Each read holds as many whole passes as fit, and the next starts where it ended: no byte is
  // read twice.
  constexpr int32_t kHeld = kReadAheadBytes / kPass * kPass;
  ASSERT_EQ(file_.readsAt.size(), (file_.bytes.size() + kHeld - 1) / kHeld);
  for (size_t i = 0; i < file_.readsAt.size(); ++i)
    EXPECT_EQ(file_.readsAt[i], int32_t(i) * kHeld) << i;
  EXPECT_EQ(file_.lastPart, 12);
  EXPECT_EQ(ReadAheadsHeld(), 1u);
  DropReadAhead(&sessionA_);
  EXPECT_EQ(ReadAheadsHeld(), 0u);
}

TEST_F(SessionReadAhead, AnythingElseReadsAgain) {
  file_.bytes = Numbered(400000, 'b');
  const std::string first = file_.bytes.substr(0, 4000);
  ASSERT_EQ(Get(&sessionA_, record_, 12, 0, 4000), first);
  ASSERT_EQ(file_.readsAt.size(), 1u);
  // Still held: bytes inside what was read.
  EXPECT_EQ(Get(&sessionA_, record_, 12, 8000, 4000), file_.bytes.substr(8000, 4000));
  EXPECT_EQ(file_.readsAt.size(), 1u);

  // Session A holds the bytes at holdAt of record_'s part 12; then the case asks.
  struct Case {
    const char* what;
    int64_t holdAt;
    const int* session;
    const _OFR* record;
    int32_t part;
    int64_t at;
    bool changeFiles;
  };
  const Case cases[] = {
      {"a file changed", 4000, &sessionA_, &record_, 12, 4000, true},
      {"another record", 4000, &sessionA_, &other_, 12, 4000, false},
      {"another part", 4000, &sessionA_, &record_, 13, 4000, false},
      {"bytes before those held", 8000, &sessionA_, &record_, 12, 4000, false},
      {"bytes past those held", 0, &sessionA_, &record_, 12, 200000, false},
      {"another session", 40000, &sessionB_, &record_, 12, 40000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Get(&sessionA_, record_, 12, c.holdAt, 4000), file_.bytes.substr(size_t(c.holdAt), 4000));
    ASSERT_EQ(Get(&sessionA_, record_, 12, c.holdAt, 4000), file_.bytes.substr(size_t(c.holdAt), 4000));
    const size_t before = file_.readsAt.size();
    if (c.changeFiles) {
      file_.bytes[size_t(c.at)] = '#';  // changed on the disk, through the file layer
      ZQNativeNoteFileChange();
    }
    EXPECT_EQ(Get(c.session, *c.record, c.part, c.at, 4000), file_.bytes.substr(size_t(c.at), 4000));
    EXPECT_EQ(file_.readsAt.size(), before + 1) << "not read again";
    EXPECT_EQ(file_.readsAt.back(), c.at);
  }
  // Two sessions hold their own.
  EXPECT_EQ(ReadAheadsHeld(), 2u);
  const size_t before = file_.readsAt.size();
  EXPECT_EQ(Get(&sessionB_, *cases[5].record, 12, 40000, 1000), file_.bytes.substr(40000, 1000));
  EXPECT_EQ(file_.readsAt.size(), before);
  // Another record's file is a file of its own (its link differs).
  other_.link.link.dirID = 77;
  EXPECT_EQ(Get(&sessionA_, other_, 12, 4000, 100), file_.bytes.substr(4000, 100));
  EXPECT_EQ(file_.readsAt.size(), before + 1);
}

TEST_F(SessionReadAhead, WhatItCannotServeIsLeftToTheCaller) {
  file_.bytes = Numbered(300000, 'c');
  EXPECT_EQ(Get(&sessionA_, record_, 12, 0, kReadAheadBytes + 1), "<null>");
  EXPECT_EQ(Get(&sessionA_, record_, 12, 299000, 1001), "<null>");  // past the part
  EXPECT_EQ(Get(&sessionA_, record_, 12, -1, 10), "<null>");
  EXPECT_EQ(Get(&sessionA_, record_, 12, 0, 0), "<null>");
  EXPECT_TRUE(file_.readsAt.empty());
  // A failed read keeps nothing: the next asks the file again.
  file_.fail = true;
  EXPECT_EQ(Get(&sessionA_, record_, 12, 0, 4000), "<null>");
  file_.fail = false;
  EXPECT_EQ(Get(&sessionA_, record_, 12, 0, 4000), file_.bytes.substr(0, 4000));
  EXPECT_EQ(file_.readsAt.size(), 2u);
  // Near the end of the part the read stops at it.
  EXPECT_EQ(Get(&sessionA_, record_, 12, 296000, 4000), file_.bytes.substr(296000, 4000));
  EXPECT_EQ(Get(&sessionA_, record_, 12, 299000, 1000), file_.bytes.substr(299000, 1000));
  EXPECT_EQ(file_.readsAt.size(), 3u);
}

}  // namespace
