// Fixture of the object store's file tests: the folder-ID registry's harness with the usual tree
// (post office folder 0xD001 "ZUZU", Users 0xD002 with alice 0xD003 and bob 0xD004) and an
// open-file table of 400 slots, emptied after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zqfile/fid/fidutil.h"
#include "zqfile/fidtest.h"
#include "seams/server/engineseam.h"
#include "store/io/openobj.h"

class StoreFileTest : public fidtest::FidTest {
 protected:
  void SetUp() override {
    FidTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(StartStandard());
    ASSERT_EQ(InitOFT(2), 0);
    sgd = nullptr;
  }
  void TearDown() override {
    DropAll();
    FreeOFT();
    sgd = nullptr;
    FidTest::TearDown();
  }
  // Drops every record still in the table, whatever its references and locks.
  static void DropAll() {
    for (uint32_t i = 0; i < NumOFR; ++i) {
      while (OFT != nullptr && OFT[i] != nullptr) {
        _OFR* r = OFT[i];
        r->busy = 0;
        r->refCount = 1;
        r->exclCount = 0;
        (void)DropOFR(&r, 0, nullptr);
      }
    }
  }

  // A link in alice's folder.
  static tOLink Link(const std::string& name, uint16_t type = kObjFile, int32_t dirID = 0xD003) {
    tOLink link;
    link.link.volume = kFidPrimaryVolume;
    link.link.dirID = dirID;
    link.link.name[0] = uint8_t(name.size());
    std::memcpy(link.link.name + 1, name.data(), name.size());
    link.type = type;
    return link;
  }
  std::string Alice(const std::string& name) const { return folder_.File("Users/alice/" + name); }
  void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // A record of the link with the file opened read-write, its open finished.
  _OFR* OpenRecord(const tOLink& link) {
    _OFR* r = nullptr;
    EXPECT_EQ(OpenFork(kPartDF, &r, link, fsReadWrite), 0);
    return r;
  }
};
