// Plain folder listings against what find and stat say of the same folder, the file-mapping
// table's suffix and type rules, the volume choice list and volume approval.
#include "store/volumes/volumes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "../storepo.h"
#include "postoffice/server/pohelpers.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/container.h"

namespace {

namespace fs = std::filesystem;

// Builds a length-prefixed name: byte 0 holds the count and the text follows with no terminator,
// so "x.qv" becomes 4, 'x', '.', 'q', 'v'. The count is a single byte, so text must stay within
// 255 characters.
std::vector<uint8_t> PName(const std::string& text) {
  std::vector<uint8_t> name(text.size() + 1);
  name[0] = uint8_t(text.size());
  std::memcpy(name.data() + 1, text.data(), text.size());
  return name;
}

// Checks the lookup by name first, with both codes zero, then by type and creator codes with no
// name at all. The name rows cover letter case, a missing suffix, one that is too long, a bare
// trailing dot, two dots and an empty name.
TEST(FileMapTable, SuffixesAndTypes) {
  const struct {
    const char* name;
    uint16_t type;
    int16_t icon;
  } byName[] = {{"REPORT.TXT", 5, 7004},   {"report.txt", 5, 7004}, {"archive.zip", 29, 7022},
                {"noext", 6, 17044},       {"x.abcd", 6, 17044},    {"letter.DOC", 6, 7011},
                {"a.b.qv", 6, 1974},       {"trail.", 6, 17044},    {"", 6, 17044}};
  for (const auto& c : byName) {
    uint16_t type = 0;
    const std::vector<uint8_t> name = PName(c.name);
    EXPECT_EQ(SetIconType(0, 0, &type, name.data()), c.icon) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
  // By type and creator: 0x53495421u with any creator is an archive; unknown types the default.
  uint16_t type = 0;
  EXPECT_EQ(SetIconType(0x53495421u, 0x41424344u, &type, nullptr), 7009);
  EXPECT_EQ(type, 29);
  EXPECT_EQ(SetIconType(0x57415645u, 0x51567673u, &type, nullptr), 1054);
  EXPECT_EQ(SetIconType(0x7A7A7A7Au, 0x4D414353u, &type, nullptr), 9875);
  EXPECT_EQ(SetIconType(0x7A7A7A7Au, 0x7A7A7A7Au, &type, nullptr), 17044);
  EXPECT_EQ(type, 6);
  uint8_t suffix[4];
  const std::vector<uint8_t> five = PName("name.abcd");
  EXPECT_EQ(GetSuffix(five.data(), suffix), 0) << "a dot and four letters is too long";
  const std::vector<uint8_t> qv = PName("x.qv");
  ASSERT_EQ(GetSuffix(qv.data(), suffix), 1);
  // The suffix keeps its dot and is padded with a space to four bytes, with no terminator, hence
  // the explicit length.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(suffix), 4), ".qv ");
  uint32_t fileType = 1, creator = 2;
  const std::vector<uint8_t> txt = PName("notes.txt");
  EmulateMacInfo(txt.data(), &fileType, &creator);
  EXPECT_EQ(fileType, 0x54455854u);
  EXPECT_EQ(creator, 0x3F3F3F3Fu);
  // Reset to a marker value, so the check below shows that a name without a suffix leaves the type
  // untouched.
  fileType = 1;
  const std::vector<uint8_t> none = PName("notes");
  EmulateMacInfo(none.data(), &fileType, &creator);
  EXPECT_EQ(fileType, 1u);
}

class FolderListingTest : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    InstallVolumeServices();
    dir_ = PO("Fixture");
    fs::create_directories(dir_ + "/sub1");
    fs::create_directories(dir_ + "/sub2");
    Write("REPORT.TXT", 1500);
    Write("archive.zip", 3000);
    Write("noext", 10);
    Write("big.bin", 2100000);
    Write("empty.txt", 0);
    // A relative target resolves against the link's own directory, so this link stays inside the
    // fixture; the two absolute ones below lead out of it.
    fs::create_symlink("REPORT.TXT", dir_ + "/inner");
    fs::create_symlink("/usr", dir_ + "/escape");
    fs::create_symlink("/etc/hostname", dir_ + "/escape2");
  }
  void Write(const std::string& name, size_t size) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << std::string(size, 'x');
  }
  // Opens the listing of the fixture folder.
  tOCB* Open() {
    // GetDirID takes the parent's id in this variable and replaces it with the id of the named
    // folder.
    int32_t id = kFidPostOffice;
    const std::vector<uint8_t> name = PName("Fixture");
    EXPECT_EQ(GetDirID(1, &id, name.data(), 0), 0);
    tOLink link;
    link.link.volume = 1;
    link.link.dirID = id;
    link.type = kObjEF;
    tOCB* ocb = nullptr;
    // EXPECT is used here because ASSERT cannot be used in a function that returns a value;
    // callers must check the result for null.
    EXPECT_EQ(ObjOpen(&link, &ocb, fsRead, 0, 0), 0);
    return ocb;
  }
  // What find says of the folder: name -> type letter and size (links followed by stat).
  std::map<std::string, std::pair<char, uint64_t>> Find() const {
    std::map<std::string, std::pair<char, uint64_t>> out;
    // %Y gives the type after following a link, but %s gives the size of the link itself. That is
    // why the size is taken from stat below and the printed one goes unused.
    const std::string command = "find '" + dir_ + "' -mindepth 1 -maxdepth 1 -printf '%f\\t%Y\\t%s\\n'";
    FILE* pipe = popen(command.c_str(), "r");
    char line[512];
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      const size_t a = text.find('\t'), b = text.rfind('\t');
      const std::string name = text.substr(0, a);
      const char kind = text[a + 1];
      struct stat info;
      ::stat((dir_ + "/" + name).c_str(), &info);
      // Folders are recorded with size 0, since their size on disk is not compared.
      out[name] = {kind, kind == 'd' ? 0 : uint64_t(info.st_size)};
      (void)b;
    }
    if (pipe != nullptr) pclose(pipe);
    return out;
  }
  // stat's modification time as seconds since 1904, local time.
  static uint32_t Mac1904(time_t unix) {
    // 2082844800 is the number of seconds from 1904 to 1970. At one hour east of UTC, Unix time 0
    // gives 0 + 3600 + 2082844800 = 2082848400. The sum is done in 64 bits and only then narrowed.
    struct tm local;
    localtime_r(&unix, &local);
    return uint32_t(int64_t(unix) + local.tm_gmtoff + 2082844800LL);
  }
  std::string dir_;
};

TEST_F(FolderListingTest, MatchesFindAndStat) {
  tOCB* ocb = Open();
  ASSERT_NE(ocb, nullptr);
  const auto found = Find();
  // The links out of the volume are not listed; the one inside it is.
  std::map<std::string, std::pair<char, uint64_t>> expected = found;
  expected.erase("escape");
  expected.erase("escape2");
  ASSERT_TRUE(expected.count("inner"));
  const tDirHeader* header = ocb->ofr->Dir();
  EXPECT_EQ(header->FolderCount(), 2);
  // Eight entries remain after the two erasures; without the two folders that leaves six
  // documents, the inner link among them.
  EXPECT_EQ(header->DocCount(), expected.size() - 2);
  // The listing's length is in bytes, so it is divided by the entry size to get a count.
  const int32_t count = ocb->listing.length / int32_t(sizeof(tEntryInfo));
  ASSERT_EQ(size_t(count), expected.size());
  std::map<std::string, tItemRec> items;
  for (int32_t i = 0; i < count; ++i) {
    tItemRec item;
    ASSERT_EQ(GetEItem(ocb, i, &item), 0);
    // Keyed by name because the listing's order is not assumed. Equal counts here, plus finding
    // each expected name below, rule out extra or repeated entries.
    items[std::string(reinterpret_cast<const char*>(item.Name() + 1), item.Name()[0])] = item;
  }
  tItemRec past;
  // Valid indexes run from 0 to count - 1, so count itself is the first one refused.
  EXPECT_EQ(GetEItem(ocb, count, &past), 1020);
  // The OCB's entries as the retrieval and the opens read them: the same records.
  for (int32_t i = 0; i < count; ++i) {
    tItemRec item;
    ASSERT_EQ(GetEItem(ocb, i, &item), 0);
    // ReadNextItem leaves its record in the OCB's own item, which is compared byte for byte with
    // the copy GetEItem filled in.
    ASSERT_EQ(ReadNextItem(ocb, i), 0);
    EXPECT_EQ(std::memcmp(item.bytes, ocb->item.bytes, sizeof item.bytes), 0) << i;
  }
  EXPECT_EQ(ReadNextItem(ocb, count), 1020);
  EXPECT_EQ(ReadNextItem(ocb, -1), 1020);
  // Without the volumes' reader a listing has no entries.
  tObjServices services = ObjServices();
  // Only the reader is cleared, in a copy of the current services, so the refusal of index 0,
  // valid until now, comes from its absence. InstallVolumeServices is called again afterwards for
  // the rest of the test.
  services.listingItem = nullptr;
  SetObjServices(services);
  EXPECT_EQ(ReadNextItem(ocb, 0), 1020);
  InstallVolumeServices();
  for (const auto& [name, kind] : expected) {
    ASSERT_TRUE(items.count(name)) << name;
    const tItemRec& item = items[name];
    struct stat info;
    // stat follows links, so "inner" is expected to carry the time and size of REPORT.TXT.
    ASSERT_EQ(::stat((dir_ + "/" + name).c_str(), &info), 0);
    EXPECT_EQ(item.Modified(), Mac1904(info.st_mtime)) << name;
    if (kind.first == 'd') {
      EXPECT_EQ(item.ObjType(), kObjEF) << name;
      EXPECT_EQ(item.IconID(), 26093);
      EXPECT_NE(item.Link().dirID, 0) << name;
      continue;
    }
    // Sizes are in kilobytes, rounded up: 10 bytes give 1, 1500 give 2, and an empty file stays 0.
    EXPECT_EQ(item.Size(), int16_t((kind.second + 1023) / 1024)) << name;
    const tDiskLink link = item.Link();
    EXPECT_EQ(link.volume, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(link.name + 1), link.name[0]), name);
  }
  // Types by suffix: text files are text objects, a zip is shown as a plain file.
  EXPECT_EQ(items["REPORT.TXT"].ObjType(), kObjText);
  EXPECT_EQ(items["REPORT.TXT"].IconID(), 7004);
  EXPECT_EQ(items["empty.txt"].ObjType(), kObjText);
  EXPECT_EQ(items["archive.zip"].ObjType(), kObjFile);
  EXPECT_EQ(items["archive.zip"].IconID(), 7022);
  EXPECT_EQ(items["noext"].IconID(), 17044);
  // 2100000 + 1023 = 2101023, which divided by 1024 gives 2051.
  EXPECT_EQ(items["big.bin"].Size(), int16_t(2051));
  EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
}

TEST_F(FolderListingTest, AnEmptyFolderAndAMissingOne) {
  fs::create_directories(PO("Empty"));
  int32_t id = kFidPostOffice;
  const std::vector<uint8_t> name = PName("Empty");
  ASSERT_EQ(GetDirID(1, &id, name.data(), 0), 0);
  tOLink link;
  link.link.volume = 1;
  link.link.dirID = id;
  link.type = kObjEF;
  tOCB* ocb = nullptr;
  ASSERT_EQ(ObjOpen(&link, &ocb, fsRead, 0, 0), 0);
  EXPECT_EQ(ocb->listing.length, 0);
  EXPECT_EQ(ocb->ofr->Dir()->FolderCount(), 0);
  EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
  // The link still holds the id obtained while the folder existed, so the second open tests a
  // known id whose folder is gone. The pointer is cleared first, to show that a failed open leaves
  // it null.
  fs::remove(PO("Empty"));
  ocb = nullptr;
  EXPECT_NE(ObjOpen(&link, &ocb, fsRead, 0, 0), 0);
  EXPECT_EQ(ocb, nullptr);
}

TEST_F(FolderListingTest, VolumeChoiceListAndApproval) {
  uint8_t out[256] = {};
  GetVolPopupList(out, sizeof out, 0, 0x04);
  uint16_t length = 0;
  std::memcpy(&length, out, 2);
  // The list starts with a two-byte length, and the text read after it is one byte longer than
  // that value.
  const std::string text(reinterpret_cast<const char*>(out + 2), size_t(length) + 1);
  EXPECT_EQ(text.substr(text.size() - 5), " -=0;");
  // The first semicolon must end an "=1;", so the first choice is volume 1. If neither string were
  // found the two sides would still differ, and the check would fail.
  EXPECT_EQ(text.find("=1;"), text.find(";") - 2) << text;
  // The server's own volume takes only full use.
  EXPECT_EQ(ApproveVolume(1, 5), 1030);
  EXPECT_EQ(ApproveVolume(999, 10), 0) << "a volume outside the table changes nothing";
}

}  // namespace
