// Resource-fork files: the bytes of new and edited forks checked against hand-written layouts,
// opening and every lookup, forged forks, seeded edit sequences against a model, and a process
// killed at every step of Commit.
#include "zqfile/fork/crezfmt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "zqfile/fork/zqrezopen.h"
#include "zqfile/fork/zqwholefile_testing.h"
#include "base/mem/zqbyteorder.h"
#include "base/mem/zqmem.h"
#include "base/text/zqreschain.h"
#include "base/text/zqrestranslate.h"
#include "filetest.h"
#include "killsteps.h"
#include "pstrings.h"
#include "sourcedir.h"

namespace {

using filetest::FileTest;

// Tests CRezFmt from two sides: forks it writes are compared with bytes put together here, and
// forks put together here are given to it to open. Edits stay in memory until Commit writes them,
// so many tests commit, dispose the object and open the file again to see what was really stored.
// An object made by Create or Open takes over its CFile, while IByOpenFile leaves the file with
// the test, which closes and disposes it after the object. The last tests reach the same forks by
// path and through the installed opener.
constexpr ResType kQVSD = ZQFourCC("QVSD");
constexpr ResType kSTRL = ZQFourCC("STR#");
constexpr ResType kTEXT = ZQFourCC("TEXT");

// The fork's numbers are big-endian; BE32 and BE16 give them as strings, so that expected layouts
// can be built by concatenation.
std::string BE32(uint32_t v) {
  uint8_t b[4];
  ZQPutBE32(b, v);
  return std::string(reinterpret_cast<char*>(b), 4);
}
std::string BE16(uint16_t v) {
  uint8_t b[2];
  ZQPutBE16(b, v);
  return std::string(reinterpret_cast<char*>(b), 2);
}

// Copies the bytes into a new handle. Handles passed to AddResource are not disposed by the tests
// afterwards; one that was never added has to be.
ZQHandle HandleOf(const std::string& bytes) {
  ZQHandle h = 0;
  EXPECT_EQ(ZQPtrToHandle(bytes.data(), &h, uint32_t(bytes.size())), 0);
  return h;
}

// What the independent reader kept with these tests (rezfork_oracle.py) finds in a fork file:
// one line per resource, "TYPE id [name] hexdata", sorted; or its "ERROR" line.
std::vector<std::string> Oracle(const std::string& file) {
  const std::string folder = SourceDirOf(__FILE__);
  // Debian's interpreter itself, not a wrapper on the PATH that may start others first.
  const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  // The path stands between single quotes for the shell, so it must not contain a single quote
  // itself.
  const std::string command = std::string(python) + " " + folder +
                              "/rezfork_oracle.py '" + file + "'";
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {"ERROR no reader"};
  // A resource prints two hex digits per byte, and a line that does not fit would come back in
  // pieces. Resources compared through this function must therefore stay below roughly 34,000
  // bytes.
  char line[70000];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    lines.push_back(text);
  }
  pclose(pipe);
  // Sorting removes the order of the resources in the file from the comparison; callers with
  // several resources must sort their expected lines too.
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: a byte from 0x80 up would otherwise be negative and index outside
  // the digits.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string TypeText(ResType type) {
  // Writes the high byte first, so kQVSD gives "QVSD", the form in which the independent reader
  // prints a type.
  uint8_t b[4];
  ZQPutBE32(b, type);
  return std::string(reinterpret_cast<char*>(b), 4);
}

// The header (data offset, map offset, data length, map length) and the 30-byte map header of a
// fork, laid out as the format says.
std::string MapHeader(uint32_t data, uint32_t map, uint32_t dataLength, uint32_t mapLength,
                      uint16_t nameList, int16_t typesMinus1) {
  // The map starts with a copy of the 16-byte fork header and 8 zero bytes. Then come three words:
  // the type list's offset 28, the name list's offset, both counted from the map's start, and the
  // number of types minus one. That makes 16 + 8 + 6 = 30 bytes. A fork without types stores -1,
  // which is 0xFFFF.
  return BE32(data) + BE32(map) + BE32(dataLength) + BE32(mapLength) + std::string(8, '\0') +
         BE16(28) + BE16(nameList) + BE16(uint16_t(typesMinus1));
}

class CRezFmtTest : public FileTest {
 protected:
  void TearDown() override {
    // The hook is global and would otherwise still be called by the commits of later tests.
    gZQFileWriteStepHook = nullptr;
    FileTest::TearDown();
  }
  static CFile* FileAt(const std::string& name) {
    // The file is given its path but not opened. It belongs to the caller until an object takes it
    // over.
    CFile* f = CFile::NewDiskFile();
    EXPECT_EQ(f->IByPath(T(name).c_str()), fsNoErr);
    return f;
  }
  // A new fork "name" through CreateFileA, owned by the returned object.
  CRezFmt* Create(const std::string& name) {
    CFile* f = FileAt(name);
    CRezFmt* rez = new CRezFmt;
    // On success CreateFileA takes the file and sets the caller's pointer to null, which the next
    // check confirms.
    EXPECT_EQ(rez->CreateFileA(&f, 0, 0), 0);
    EXPECT_EQ(f, nullptr);
    return rez;
  }
  // Opens "name" for writing (IByFile); null when that fails (the code in *error).
  CRezFmt* Open(const std::string& name, int16_t* error = nullptr, int readOnly = 0) {
    CFile* f = FileAt(name);
    CRezFmt* rez = new CRezFmt;
    // When IByFile fails, the file still belongs to the caller, so both objects are disposed here.
    // On success the returned object owns the file.
    const int16_t e = rez->IByFile(&f, readOnly);
    if (error != nullptr) *error = e;
    if (e != 0) {
      f->Dispose();
      rez->Dispose();
      return nullptr;
    }
    return rez;
  }
};

TEST_F(CRezFmtTest, NewForkIsThe286BytesOfTheLayout) {
  CRezFmt* rez = Create("new.rsrc");
  EXPECT_EQ(rez->CheckIntegrity(), 0);
  EXPECT_EQ(rez->IsChanged(), 0);
  rez->Dispose();
  // With no data the map follows directly on the 256 bytes of header and padding, so both offsets
  // are 256, and 256 + 30 gives the 286 bytes.
  const std::string expected = BE32(256) + BE32(256) + BE32(0) + BE32(30) +
                               std::string(240, '\0') + MapHeader(256, 256, 0, 30, 30, -1);
  ASSERT_EQ(expected.size(), kRezNewFileSize);
  EXPECT_EQ(folder_.Read("new.rsrc"), expected);
}

TEST_F(CRezFmtTest, AddingQVSDGivesThe315BytesOfTheLayout) {
  CRezFmt* rez = Create("doc.rsrc");
  EXPECT_EQ(rez->AddResource(HandleOf("hello"), kQVSD, 128, nullptr), 0);
  EXPECT_EQ(rez->IsChanged(), 1);
  EXPECT_EQ(rez->Commit(), 0);
  EXPECT_EQ(rez->IsChanged(), 0);
  rez->Dispose();
  // The data area is a length word and five bytes, 9 in all, which puts the map at 256 + 9 = 265.
  // The map is 30 bytes of header, 8 for one type and 12 for one reference, so 50, and 265 + 50 =
  // 315. The reference offset 10 counts from the type count at map offset 28: 2 bytes of count and
  // 8 of type entry. A name offset of 0xFFFF means no name.
  const std::string expected = BE32(256) + BE32(265) + BE32(9) + BE32(50) +
                               std::string(240, '\0') + BE32(5) + "hello" +
                               MapHeader(256, 265, 9, 50, 50, 0) + "QVSD" + BE16(0) + BE16(10) +
                               BE16(128) + BE16(0xFFFF) + std::string(1, '\0') +
                               std::string(3, '\0') + std::string(4, '\0');
  ASSERT_EQ(expected.size(), 315u);
  EXPECT_EQ(folder_.Read("doc.rsrc"), expected);
  EXPECT_EQ(Oracle(folder_.File("doc.rsrc")),
            std::vector<std::string>{"QVSD 128 [] " + Hex("hello")});
}

TEST_F(CRezFmtTest, LookupsByIdNameAndType) {
  CRezFmt* rez = Create("look.rsrc");
  ASSERT_EQ(rez->AddResource(HandleOf("one"), kTEXT, 1, PStr("First").p()), 0);
  ASSERT_EQ(rez->AddResource(HandleOf("two!"), kTEXT, 2, nullptr), 0);
  // A string list of two items: the count 2, then "abc" and "de", each behind its length byte. The
  // size 9 is given explicitly because the data starts with a zero byte.
  ASSERT_EQ(rez->AddResource(HandleOf(std::string("\0\2\3abc\2de", 9)), kSTRL, 5, PStr("list").p()), 0);
  ASSERT_EQ(rez->Commit(), 0);
  rez->Dispose();

  int16_t error = -1;
  rez = Open("look.rsrc", &error);
  ASSERT_NE(rez, nullptr) << error;
  EXPECT_EQ(Bytes(rez->GetResource(kTEXT, 1)), "one");
  EXPECT_EQ(rez->GetResource(kTEXT, 1), rez->GetResource(kTEXT, 1));  // cached
  EXPECT_EQ(Bytes(rez->GetNamedResource(kTEXT, PStr("fIRST").p())), "one");  // case ignored
  EXPECT_EQ(rez->GetResource(kTEXT, 3), 0u);
  EXPECT_EQ(rez->GetResource(kQVSD, 1), 0u);
  EXPECT_EQ(rez->GetResourceSize(kTEXT, 2), 4);
  EXPECT_EQ(rez->GetResourceSize(kTEXT, 9), -1);
  int32_t position = 0, size = 0;
  EXPECT_EQ(rez->GetRezFileInfo(kTEXT, 2, nullptr, &position, &size), 0);
  EXPECT_EQ(size, 4);
  // The reported position is that of the data itself, past its length word, so reading the file
  // there gives the contents directly.
  EXPECT_EQ(folder_.Read("look.rsrc").substr(size_t(position), 4), "two!");
  EXPECT_EQ(rez->GetRezFileInfo(kTEXT, 7, nullptr, &position, &size), kResErrNotFound);
  Str255 name;
  EXPECT_EQ(rez->GetRezName(kSTRL, 5, name), 0);
  EXPECT_EQ(P(name), "list");
  EXPECT_EQ(rez->GetRezName(kTEXT, 2, name), 0);
  // A resource without a name is not an error: the call succeeds and gives a name of length 0.
  EXPECT_EQ(name[0], 0);
  int16_t id = 0;
  EXPECT_EQ(rez->GetRezID(kSTRL, PStr("LIST").p(), &id), 0);
  EXPECT_EQ(id, 5);
  EXPECT_EQ(rez->GetRezID(kSTRL, nullptr, &id), fsErrBadArgs);
  // String lists come through the inherited reader.
  unsigned char item[256];
  // Items are counted from 1, so item 2 is "de".
  EXPECT_EQ(rez->GetIndString(item, 5, 2, 255, kZQNoCharset), 1);
  EXPECT_EQ(P(item), "de");

  std::vector<int16_t> ids;
  // The vector to fill is handed to EnumResources as its last argument and arrives here as the
  // void pointer.
  auto collect = [](ResType, int16_t id, ConstStringPtr, uint16_t, void* c) {
    static_cast<std::vector<int16_t>*>(c)->push_back(id);
    return kEnumRezContinue;
  };
  EXPECT_EQ(rez->EnumResources(kTEXT, collect, &ids), 0);
  EXPECT_EQ(ids, (std::vector<int16_t>{1, 2}));
  // A type with no resources is reported as not found, not as an empty enumeration.
  EXPECT_EQ(rez->EnumResources(kQVSD, collect, &ids), kResErrNotFound);
  std::vector<ResType> types;
  auto collectType = [](ResType type, void* c) {
    static_cast<std::vector<ResType>*>(c)->push_back(type);
    return kEnumRezContinue;
  };
  EXPECT_EQ(rez->EnumTypes(collectType, &types), 0);
  // Types come in the order in which they were first added.
  EXPECT_EQ(types, (std::vector<ResType>{kTEXT, kSTRL}));
  rez->Dispose();
}

TEST_F(CRezFmtTest, DetachedPurgedAndReleasedHandles) {
  CRezFmt* rez = Create("h.rsrc");
  ASSERT_EQ(rez->AddResource(HandleOf("alpha"), kTEXT, 1, nullptr), 0);
  ASSERT_EQ(rez->AddResource(HandleOf("beta"), kTEXT, 2, nullptr), 0);
  ASSERT_EQ(rez->Commit(), 0);
  rez->Dispose();
  rez = Open("h.rsrc");
  ASSERT_NE(rez, nullptr);

  ZQHandle cached = rez->GetResource(kTEXT, 1);
  // Detaching hands over the cached handle itself, not a copy. From here the test has to dispose
  // it, and the next lookup must read the file again into another handle.
  ZQHandle detached = rez->GetDetachedResource(kTEXT, 1);
  EXPECT_EQ(detached, cached);  // the file forgets its cached handle
  ZQHandle again = rez->GetResource(kTEXT, 1);
  EXPECT_NE(again, detached);
  EXPECT_EQ(Bytes(again), "alpha");
  ZQDispose(&detached);

  rez->PurgeAllResources();
  // Purging drops the data but keeps the handle valid, so the same handle can be filled again, by
  // LoadAResource or by the next lookup.
  EXPECT_EQ(ZQIsPurged(again), 1);
  EXPECT_EQ(rez->LoadAResource(again), 0);
  EXPECT_EQ(Bytes(again), "alpha");
  rez->PurgeAllResources();
  EXPECT_EQ(rez->GetResource(kTEXT, 1), again);  // refilled on lookup
  EXPECT_EQ(Bytes(again), "alpha");

  ZQHandle foreign = HandleOf("x");
  // A handle the file does not know is refused and left alone, so the test still has to dispose
  // it.
  EXPECT_EQ(rez->ReleaseAResource(&foreign), kResErrNotFound);
  ZQDispose(&foreign);
  EXPECT_EQ(rez->ReleaseAResource(&again), 0);
  // Releasing also clears the caller's variable, so the old handle cannot be used by mistake.
  EXPECT_EQ(again, 0u);
  rez->Dispose();
}

// Forks that are not whole: every one answers its code, never a crash or a read past the end.
struct BadFork {
  const char* why;
  std::string bytes;
  int16_t code;
};

TEST_F(CRezFmtTest, ForgedForksAnswerTheirCodes) {
  const std::string pad(240, '\0');
  const std::string good = BE32(256) + BE32(256) + BE32(0) + BE32(30) + pad +
                           MapHeader(256, 256, 0, 30, 30, -1);
  // Each row breaks one rule of the layout. For example, a types-minus-one of 5 claims six types,
  // 6 * 8 = 48 bytes of entries, while the name list at offset 30 leaves no room for any.
  const BadFork rows[] = {
      {"fewer than 16 bytes", std::string(15, '\0'), fsErrEOF},
      {"empty", "", fsErrEOF},
      {"map offset beyond the end", BE32(256) + BE32(400) + BE32(0) + BE32(30) + pad, 4702},
      {"negative data offset", BE32(0x80000000u) + BE32(16) + BE32(0) + BE32(0) + pad, 4702},
      {"map header cut short", BE32(16) + BE32(250) + BE32(0) + BE32(30) + pad, 4702},
      {"name list before type list", BE32(256) + BE32(256) + BE32(0) + BE32(30) + pad +
           BE32(256) + BE32(256) + BE32(0) + BE32(30) + std::string(8, '\0') + BE16(28) +
           BE16(20) + BE16(0xFFFF), 4702},
      {"more types than the lists hold", BE32(256) + BE32(256) + BE32(0) + BE32(30) + pad +
           MapHeader(256, 256, 0, 30, 30, 5), 4702},
      {"name list beyond the end", BE32(256) + BE32(256) + BE32(0) + BE32(30) + pad +
           MapHeader(256, 256, 0, 30, 3000, -1), 4702},
  };
  for (const BadFork& row : rows) {
    SCOPED_TRACE(row.why);
    folder_.Write("bad.rsrc", row.bytes);
    CFile* f = FileAt("bad.rsrc");
    ASSERT_EQ(f->Open(fsRead, fsShareRead), fsNoErr);
    CRezFmt* rez = new CRezFmt;
    EXPECT_EQ(rez->IByOpenFile(f), row.code);
    // The object goes first because it reads through f, which it does not own even after a failed
    // open.
    rez->Dispose();
    f->Close(0);
    f->Dispose();
  }
  folder_.Write("good.rsrc", good);
  int16_t error = -1;
  // The counterpart to the rows: an empty but whole fork from the same builders opens, so the
  // refusals above come from the damage.
  CRezFmt* rez = Open("good.rsrc", &error);
  ASSERT_NE(rez, nullptr) << error;
  EXPECT_EQ(rez->GetResource(kQVSD, 128), 0u);
  rez->Dispose();
}

// A fork laid out by hand: the header, zeros up to 256, the data area, then the map with the
// given type and reference entries and name list.
std::string HandFork(const std::string& data, int16_t typesMinus1, const std::string& lists,
                     const std::string& names) {
  // The map follows the data directly. With six bytes of data (a length word and "hi") it starts
  // at 262; with one type, one reference and a two-byte name it is 30 + 8 + 12 + 2 = 52 bytes
  // long.
  const uint32_t map = 256 + uint32_t(data.size());
  const uint32_t mapLength = 30 + uint32_t(lists.size() + names.size());
  const std::string header = BE32(256) + BE32(map) + BE32(uint32_t(data.size())) + BE32(mapLength);
  // The header is written twice, at the start of the file and at the start of the map. The name
  // list's offset is where the lists end, counted from the map.
  return header + std::string(240, '\0') + data + header + std::string(8, '\0') + BE16(28) +
         BE16(uint16_t(30 + lists.size())) + BE16(uint16_t(typesMinus1)) + lists + names;
}
std::string TypeBytes(const char* code, int16_t countMinus1, uint16_t refOffset) {
  // An 8-byte type entry. The count is stored minus one, so 0 means one reference, and the offset
  // counts from the type count word, so 10 is the first byte after a single entry.
  return std::string(code, 4) + BE16(uint16_t(countMinus1)) + BE16(refOffset);
}
std::string RefBytes(int16_t id, int16_t name, uint8_t attributes, uint32_t offset) {
  // A 12-byte reference: id, name offset, one attribute byte, a three-byte data offset and four
  // zero bytes. Dropping the first byte of the big-endian offset leaves its low 24 bits, so data
  // has to start below 16 MB.
  return BE16(uint16_t(id)) + BE16(uint16_t(name)) + std::string(1, char(attributes)) +
         BE32(offset).substr(1) + std::string(4, '\0');
}

// lists and names go to HandFork as they are; check is the number CheckIntegrity must return for
// them, 0 for a whole fork.
struct IntegrityRow {
  const char* why;
  std::string lists;
  std::string names;
  int16_t check;
};

TEST_F(CRezFmtTest, IntegrityChecksTable) {
  const std::string data = BE32(2) + "hi";
  // One type and one reference account for 20 bytes of lists. The row with "xxxx" has 24, so the
  // name list starts four bytes later than the entries explain.
  const IntegrityRow rows[] = {
      {"whole", TypeBytes("TEXT", 0, 10) + RefBytes(1, 0, 0, 0), "\1a", 0},
      {"lists with spare bytes", TypeBytes("TEXT", 0, 10) + RefBytes(1, 0, 0, 0) + "xxxx", "\1a",
       3},
      {"reference offset inside the type list", TypeBytes("TEXT", 0, 2) + RefBytes(1, 0, 0, 0),
       "\1a", 4},
      {"type without references", TypeBytes("TEXT", -1, 10) + RefBytes(1, 0, 0, 0), "\1a", 4},
      {"name beyond the name list (also no longer adds up)",
       TypeBytes("TEXT", 0, 10) + RefBytes(1, 50, 0, 0), "\1a", 6},
      {"name list with more than the names", TypeBytes("TEXT", 0, 10) + RefBytes(1, 0, 0, 0),
       std::string("\1a\0", 3), 6},
  };
  for (const IntegrityRow& row : rows) {
    SCOPED_TRACE(row.why);
    folder_.Write("check.rsrc", HandFork(data, 0, row.lists, row.names));
    // The independent reader prints one line for each of these rows, the damaged ones included.
    EXPECT_EQ(Oracle(folder_.File("check.rsrc")).size(), 1u);
    CFile* f = FileAt("check.rsrc");
    ASSERT_EQ(f->Open(fsRead, fsShareRead), fsNoErr);
    CRezFmt* rez = new CRezFmt;
    // IByOpenFile accepts these forks; finding the damage is left to CheckIntegrity.
    ASSERT_EQ(rez->IByOpenFile(f), 0);
    EXPECT_EQ(rez->CheckIntegrity(), row.check);
    rez->Dispose();
    f->Close(0);
    f->Dispose();
    int16_t error = 0;
    CRezFmt* opened = Open("check.rsrc", &error);
    // IByFile is stricter: whatever number the check gives, the open fails with the one code
    // kResErrCannotOpen.
    EXPECT_EQ(error, row.check == 0 ? 0 : kResErrCannotOpen);
    if (opened != nullptr) {
      // The stored name is "a", so this also shows that names are compared without regard to case.
      EXPECT_EQ(Bytes(opened->GetNamedResource(kTEXT, PStr("A").p())), "hi");
      opened->Dispose();
    }
  }
}

TEST_F(CRezFmtTest, StaleMarksInAFileAreNoEdits) {
  // A stored reference with the changed bit (and the top bit) set: it is no pending edit, and a
  // commit keeps its data and passes the top bit on.
  folder_.Write("marks.rsrc", HandFork(BE32(2) + "hi", 0,
                                       TypeBytes("TEXT", 0, 10) + RefBytes(1, -1, 0x82, 0), ""));
  CRezFmt* rez = Open("marks.rsrc");
  ASSERT_NE(rez, nullptr);
  EXPECT_EQ(rez->IsChanged(), 0);
  // An edit elsewhere in the fork makes Commit rewrite the map, and with it the marked reference.
  ASSERT_EQ(rez->AddResource(HandleOf("new"), kQVSD, 2, nullptr), 0);
  ASSERT_EQ(rez->Commit(), 0);
  rez->Dispose();
  rez = Open("marks.rsrc");
  ASSERT_NE(rez, nullptr);
  EXPECT_EQ(Bytes(rez->GetResource(kTEXT, 1)), "hi");
  EXPECT_EQ(Bytes(rez->GetResource(kQVSD, 2)), "new");
  rez->Dispose();
  const std::string bytes = folder_.Read("marks.rsrc");
  // The map's offset is the second word of the fork header.
  const size_t map = ZQGetBE32(reinterpret_cast<const uint8_t*>(bytes.data()) + 4);
  // The first reference lies behind the 30-byte map header and two 8-byte type entries, and its
  // attributes follow 4 bytes of id and name offset. The stored 0x82 has become 0x80: the changed
  // bit is gone, the top bit kept.
  EXPECT_EQ(uint8_t(bytes[map + 30 + 16 + 4]), 0x80);  // the TEXT reference's attributes
}

TEST_F(CRezFmtTest, ForgedLengthsAndOffsetsAreBoundedByTheFork) {
  CRezFmt* rez = Create("len.rsrc");
  ASSERT_EQ(rez->AddResource(HandleOf("abcd"), kTEXT, 1, PStr("n").p()), 0);
  ASSERT_EQ(rez->Commit(), 0);
  rez->Dispose();
  std::string bytes = folder_.Read("len.rsrc");
  // The data's length word claims 2 GB; the name's length byte runs past the name list.
  std::string forged = bytes;
  // The only resource's length word is the first thing in the data area, at 256.
  forged.replace(256, 4, BE32(0x7FFFFFF0));
  // The file ends with its name list, a length byte and "n", so the length is the last byte but
  // one.
  forged[forged.size() - 2] = char(200);
  folder_.Write("len.rsrc", forged);
  CFile* f = FileAt("len.rsrc");
  ASSERT_EQ(f->Open(fsReadWrite, fsShareNone), fsNoErr);
  rez = new CRezFmt;
  // Opening does not look at data or name lengths, so the forged values show up in the calls that
  // use them.
  ASSERT_EQ(rez->IByOpenFile(f), 0);
  EXPECT_EQ(rez->GetResource(kTEXT, 1), 0u);
  EXPECT_EQ(rez->GetResourceSize(kTEXT, 1), -1);
  int32_t position, size;
  EXPECT_EQ(rez->GetRezFileInfo(kTEXT, 1, nullptr, &position, &size), kResErrCorruptFile);
  Str255 name;
  EXPECT_EQ(rez->GetRezName(kTEXT, 1, name), 0);
  EXPECT_EQ(name[0], 1);  // cut to what the name list holds
  // Its data cannot be carried over: nothing is written.
  EXPECT_EQ(rez->Commit(), kResErrCorruptFile);
  rez->Dispose();
  f->Close(0);
  f->Dispose();
  EXPECT_EQ(folder_.Read("len.rsrc"), forged);
}

TEST_F(CRezFmtTest, TrailingBytesOpenWithTheOpenFileButFailTheCheck) {
  CRezFmt* rez = Create("tail.rsrc");
  ASSERT_EQ(rez->AddResource(HandleOf("abc"), kTEXT, 1, PStr("name").p()), 0);
  ASSERT_EQ(rez->Commit(), 0);
  rez->Dispose();
  // The fork header still gives the old map length; just the file has grown by four bytes.
  folder_.Write("tail.rsrc", folder_.Read("tail.rsrc") + "junk");
  CFile* f = FileAt("tail.rsrc");
  ASSERT_EQ(f->Open(fsRead, fsShareRead), fsNoErr);
  rez = new CRezFmt;
  EXPECT_EQ(rez->IByOpenFile(f), 0);
  EXPECT_EQ(rez->CheckIntegrity(), 6);
  // The harness puts a line here once its newline has been printed; text without one stays in
  // gPending.
  EXPECT_EQ(filetest::gPrinted.back(), "CRezFmt: Name/Ref size mismatch");
  rez->Dispose();
  f->Close(0);
  f->Dispose();
  int16_t error = 0;
  // Open has already disposed the file and the object when it returns null, so nothing is left to
  // clean up.
  EXPECT_EQ(Open("tail.rsrc", &error), nullptr);
  EXPECT_EQ(error, kResErrCannotOpen);
}

TEST_F(CRezFmtTest, EmbeddedForkIsReadWithinItsRangeAndRewrittenOnlyAsTheTail) {
  CRezFmt* rez = Create("alone.rsrc");
  ASSERT_EQ(rez->AddResource(HandleOf("inner"), kTEXT, 7, nullptr), 0);
  ASSERT_EQ(rez->Commit(), 0);
  rez->Dispose();
  const std::string fork = folder_.Read("alone.rsrc");
  const std::string before(1024, 'B');
  folder_.Write("outer.dat", before + fork + "AFTER");

  CFile* f = FileAt("outer.dat");
  ASSERT_EQ(f->Open(fsReadWrite, fsShareNone), fsNoErr);
  rez = new CRezFmt;
  // Must come before IByOpenFile, which then looks for the fork header at 1024 and not at the
  // start of the file.
  rez->SetRezBaseOffset(1024, int32_t(fork.size()));
  ASSERT_EQ(rez->IByOpenFile(f), 0);
  EXPECT_EQ(Bytes(rez->GetResource(kTEXT, 7)), "inner");
  int32_t position = 0, size = 0;
  EXPECT_EQ(rez->GetRezFileInfo(kTEXT, 7, nullptr, &position, &size), 0);
  // Positions count from the start of the fork, not of the file: 256 of header and padding plus
  // the length word give 260, although the bytes lie at 1284.
  EXPECT_EQ(position, 256 + 4);
  // Not the tail of its file: the data after it must survive, so nothing is written.
  ASSERT_EQ(rez->AddResource(HandleOf("more"), kTEXT, 8, nullptr), 0);
  // The five bytes of "AFTER" follow the fork's range, and a longer fork would run over them.
  EXPECT_EQ(rez->Commit(), fsErrBadArgs);
  EXPECT_EQ(folder_.Read("outer.dat"), before + fork + "AFTER");
  rez->Dispose();
  f->Close(0);
  f->Dispose();

  // As the tail it is rewritten in place and the file ends with it.
  folder_.Write("outer.dat", before + fork);
  f = FileAt("outer.dat");
  ASSERT_EQ(f->Open(fsReadWrite, fsShareNone), fsNoErr);
  rez = new CRezFmt;
  // A length of -1 leaves the end open. The same call serves below to open the fork after it has
  // grown.
  rez->SetRezBaseOffset(1024, -1);
  ASSERT_EQ(rez->IByOpenFile(f), 0);
  ASSERT_EQ(rez->AddResource(HandleOf("more"), kTEXT, 8, nullptr), 0);
  EXPECT_EQ(rez->Commit(), 0);
  // Disposing the object leaves f open, so the next object can read the rewritten fork through the
  // same file.
  rez->Dispose();
  CRezFmt* again = new CRezFmt;
  again->SetRezBaseOffset(1024, -1);
  ASSERT_EQ(again->IByOpenFile(f), 0);
  EXPECT_EQ(again->CheckIntegrity(), 0);
  EXPECT_EQ(Bytes(again->GetResource(kTEXT, 8)), "more");
  EXPECT_EQ(Bytes(again->GetResource(kTEXT, 7)), "inner");
  again->Dispose();
  f->Close(0);
  f->Dispose();
  // The 1024 bytes before the fork must come through the rewrite unchanged.
  EXPECT_EQ(folder_.Read("outer.dat").substr(0, 1024), before);
}

TEST_F(CRezFmtTest, RemovingTheFirstOfThreeMovesTheOthersDown) {
  CRezFmt* rez = Create("three.rsrc");
  ASSERT_EQ(rez->AddResource(HandleOf("AAAAAA"), kTEXT, 1, PStr("a").p()), 0);
  ASSERT_EQ(rez->AddResource(HandleOf("BB"), kTEXT, 2, nullptr), 0);
  ASSERT_EQ(rez->AddResource(HandleOf("CCC"), kQVSD, 3, nullptr), 0);
  ASSERT_EQ(rez->Commit(), 0);
  const std::string old = folder_.Read("three.rsrc");
  // The header's third word is the data length. Each resource takes its size plus a 4-byte length
  // word: 6 + 4, 2 + 4 and 3 + 4, together 23.
  EXPECT_EQ(ZQGetBE32(reinterpret_cast<const uint8_t*>(old.data()) + 8), 10u + 6 + 7);
  ASSERT_EQ(rez->RemoveResource(kTEXT, 1), 0);
  // A removal counts at once, before Commit: the second one finds nothing.
  EXPECT_EQ(rez->RemoveResource(kTEXT, 1), kResErrNotFound);
  ASSERT_EQ(rez->Commit(), 0);
  const std::string now = folder_.Read("three.rsrc");
  const uint8_t* p = reinterpret_cast<const uint8_t*>(now.data());
  EXPECT_EQ(ZQGetBE32(p + 8), 6u + 7);  // shrank by 6 + 4
  // The data area is closed up without a gap: "BB" now starts at 256, where the removed data was.
  EXPECT_EQ(now.substr(256, 13), BE32(2) + "BB" + BE32(3) + "CCC");
  // The map lost the reference and its name; both types stay.
  EXPECT_EQ(ZQGetBE32(p + 12), 30u + 16 + 24);
  EXPECT_EQ(rez->CheckIntegrity(), 0);
  rez->Dispose();
}

TEST_F(CRezFmtTest, GrowingMovesBehindShrinkingKeepsPlace) {
  CRezFmt* rez = Create("grow.rsrc");
  ASSERT_EQ(rez->AddResource(HandleOf("1111"), kTEXT, 1, nullptr), 0);
  ASSERT_EQ(rez->AddResource(HandleOf("2222"), kTEXT, 2, nullptr), 0);
  ASSERT_EQ(rez->AddResource(HandleOf("3333"), kTEXT, 3, nullptr), 0);
  ASSERT_EQ(rez->Commit(), 0);
  ZQHandle one = rez->GetResource(kTEXT, 1);
  ASSERT_EQ(ZQPtrToXHandle("111111111", one, 9), 0);
  // The data was changed through its handle, behind the object's back, so the object has to be
  // told before Commit.
  ASSERT_EQ(rez->ChangedResource(kTEXT, 1), 0);
  ZQHandle two = rez->GetResource(kTEXT, 2);
  ASSERT_EQ(ZQPtrToXHandle("2", two, 1), 0);
  ASSERT_EQ(rez->ChangedResource(kTEXT, 2), 0);
  ASSERT_EQ(rez->Commit(), 0);
  // Resource 1 grew from 8 to 13 bytes with its length word and went behind the others. Resource 2
  // shrank to 5 bytes and kept its place before resource 3, so both moved down to close the gap: 5
  // + 8 + 13 bytes.
  EXPECT_EQ(folder_.Read("grow.rsrc").substr(256, 5 + 8 + 13),
            BE32(1) + "2" + BE32(4) + "3333" + BE32(9) + "111111111");
  rez->Dispose();
}

TEST_F(CRezFmtTest, SecondCommitWithoutEditsWritesNothing) {
  CRezFmt* rez = Create("twice.rsrc");
  ASSERT_EQ(rez->AddResource(HandleOf("x"), kTEXT, 1, nullptr), 0);
  // Static, so that the hook's lambda can count without a capture. The assignment stands apart
  // because a static is initialised just once, even if the test is repeated.
  static int steps;
  steps = 0;
  gZQFileWriteStepHook = [] { ++steps; };
  ASSERT_EQ(rez->Commit(), 0);
  // Shows that the hook is really called; without this the 0 below would prove nothing.
  EXPECT_GT(steps, 0);
  steps = 0;
  EXPECT_EQ(rez->Commit(), 0);
  EXPECT_EQ(steps, 0);
  rez->Dispose();
}

TEST_F(CRezFmtTest, SetRezTypeKeepsDataIdAndName) {
  CRezFmt* rez = Create("type.rsrc");
  ASSERT_EQ(rez->AddResource(HandleOf("keep"), kTEXT, 9, PStr("nine").p()), 0);
  ASSERT_EQ(rez->AddResource(HandleOf("other"), kTEXT, 10, PStr("ten").p()), 0);
  ASSERT_EQ(rez->Commit(), 0);
  EXPECT_EQ(rez->SetRezType(kTEXT, 9, kQVSD), 0);
  // The first call already moved the resource, so there is no TEXT 9 any more.
  EXPECT_EQ(rez->SetRezType(kTEXT, 9, kQVSD), kResErrNotFound);
  EXPECT_EQ(rez->SetRezID(kTEXT, 10, 11), 0);
  ASSERT_EQ(rez->Commit(), 0);
  rez->Dispose();
  rez = Open("type.rsrc");
  ASSERT_NE(rez, nullptr);
  EXPECT_EQ(Bytes(rez->GetNamedResource(kQVSD, PStr("NINE").p())), "keep");
  EXPECT_EQ(Bytes(rez->GetResource(kQVSD, 9)), "keep");
  EXPECT_EQ(Bytes(rez->GetNamedResource(kTEXT, PStr("ten").p())), "other");
  EXPECT_EQ(Bytes(rez->GetResource(kTEXT, 11)), "other");
  // Neither change may leave an entry behind: TEXT 9 became QVSD 9 and TEXT 10 became TEXT 11.
  EXPECT_EQ(rez->GetResource(kTEXT, 9), 0u);
  rez->Dispose();
}

TEST_F(CRezFmtTest, DataBeyondTheOffsetRangeIsNotWritten) {
  CRezFmt* rez = Create("big.rsrc");
  const std::string six(6 << 20, 's');
  // Data offsets have 24 bits, up to 16,777,215. With its length word each block takes 6,291,460
  // bytes, so the three start at 0, 6,291,460 and 12,582,920 and fit, though the last one ends
  // beyond the limit. The fourth resource would start at 18,874,380 and does not.
  for (int16_t id = 1; id <= 3; ++id) ASSERT_EQ(rez->AddResource(HandleOf(six), kTEXT, id, nullptr), 0);
  ASSERT_EQ(rez->AddResource(HandleOf("late"), kTEXT, 4, nullptr), 0);
  EXPECT_EQ(rez->Commit(), kResErrTooLarge);
  // The message has no newline, so the harness still holds it as pending text.
  EXPECT_EQ(filetest::gPending, " ** TOO LARGE **");
  rez->Dispose();
  // In spite of the error the file was written as a fork that opens, with the three large
  // resources intact.
  rez = Open("big.rsrc");
  ASSERT_NE(rez, nullptr);
  EXPECT_EQ(rez->GetResourceSize(kTEXT, 3), int32_t(six.size()));
  EXPECT_EQ(rez->GetResource(kTEXT, 4), 0u);  // listed, but without data
  rez->Dispose();
}

TEST_F(CRezFmtTest, AddedThenRemovedLeavesNoTrace) {
  CRezFmt* rez = Create("trace.rsrc");
  const std::string empty = folder_.Read("trace.rsrc");
  ASSERT_EQ(rez->AddResource(HandleOf("gone"), kTEXT, 1, PStr("gone").p()), 0);
  ASSERT_EQ(rez->RemoveResource(kTEXT, 1), 0);
  ASSERT_EQ(rez->Commit(), 0);
  // The type added for the resource must go as well; an entry left without references would change
  // the bytes.
  EXPECT_EQ(folder_.Read("trace.rsrc"), empty);
  rez->Dispose();
}

TEST_F(CRezFmtTest, SourceCharsetIsStoredAndReadBack) {
  CRezFmt* rez = Create("cs.rsrc");
  rez->SetSrcCharset(10000);
  // There is no Commit between setting and disposing, yet the value is found in the file
  // afterwards.
  rez->Dispose();
  rez = Open("cs.rsrc");
  ASSERT_NE(rez, nullptr);
  EXPECT_EQ(rez->srcCharset(), 10000);
  // The charset is kept as an ordinary resource with id 0, a two-byte big-endian number.
  EXPECT_EQ(Bytes(rez->GetResource(ZQFourCC("ZQcs"), 0)), BE16(10000));
  rez->Dispose();
}

TEST_F(CRezFmtTest, MemoryOnlyCacheHasNoFileToCommit) {
  CRezFmt* rez = new CRezFmt;
  // Before InitCache there is not even an empty map to walk, so the enumeration reports that
  // nothing is open.
  EXPECT_EQ(rez->EnumTypes([](ResType, void*) { return kEnumRezContinue; }, nullptr),
            fsErrNotOpen);
  EXPECT_EQ(rez->InitCache(), 0);
  ASSERT_EQ(rez->AddResource(HandleOf("mem"), kTEXT, 1, nullptr), 0);
  EXPECT_EQ(Bytes(rez->GetResource(kTEXT, 1)), "mem");
  EXPECT_EQ(rez->GetResourceSize(kTEXT, 1), 3);
  // Lookups work from memory alone, but Commit has no file to write to.
  EXPECT_EQ(rez->Commit(), fsErrNotFound);
  rez->Dispose();
}

TEST_F(CRezFmtTest, ReopenWithoutAFileOfItsOwn) {
  CRezFmt* rez = new CRezFmt;
  EXPECT_EQ(rez->IByFile(nullptr, 0), fsErrBadArgs);
  rez->Dispose();
  rez = Create("re.rsrc");
  ASSERT_EQ(rez->AddResource(HandleOf("r"), kTEXT, 1, nullptr), 0);
  ASSERT_EQ(rez->Commit(), 0);
  // With a null file the object opens again the one it already has. The fresh object above had
  // none, so the same call was a bad argument.
  EXPECT_EQ(rez->IByFile(nullptr, 0), 0);
  EXPECT_EQ(Bytes(rez->GetResource(kTEXT, 1)), "r");
  rez->Dispose();
}

// Seeded random edits and commits against a model (250 sequences in ten groups that run in
// parallel). Every commit is followed by the integrity check and a comparison with the model,
// either in the same object or after reopening; the end of each sequence also asks the
// independent reader.
class CRezFmtRandom : public CRezFmtTest, public ::testing::WithParamInterface<int> {
 protected:
  // What the fork should hold for one type and id. An empty name stands for a resource without
  // one.
  struct Entry {
    std::string data;
    std::string name;
  };
  using Model = std::map<std::pair<ResType, int16_t>, Entry>;

  // Goes through the model's entries, so a resource the fork has in excess would not be noticed
  // here; the independent reader's full listing finds it at the end of a sequence. A failed ASSERT
  // leaves this function, not the test that called it.
  void ExpectModel(CRezFmt* rez, const Model& model) {
    ASSERT_EQ(rez->CheckIntegrity(), 0);
    for (const auto& [k, entry] : model) {
      SCOPED_TRACE(k.second);
      EXPECT_EQ(Bytes(rez->GetResource(k.first, k.second)), entry.data);
      Str255 name;
      ASSERT_EQ(rez->GetRezName(k.first, k.second, name), 0);
      EXPECT_EQ(P(name), entry.name);
    }
  }
};

TEST_P(CRezFmtRandom, EditsAlwaysReopenIntact) {
  const ResType kinds[] = {kTEXT, kQVSD, kSTRL, ZQFourCC("abcd")};
  // Each parameter covers 25 seeds without overlap: 0 takes 1 to 25, 3 takes 76 to 100 and 9 takes
  // 226 to 250.
  for (uint32_t seed = uint32_t(GetParam()) * 25 + 1; seed <= uint32_t(GetParam()) * 25 + 25;
       ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    Model model;
    CRezFmt* rez = Create("rand.rsrc");
    for (int op = 0; op < 30; ++op) {
      const ResType type = kinds[random() % 4];
      // Four types and six ids give just 24 places, so the 30 steps often meet a resource that is
      // already there.
      const int16_t id = int16_t(random() % 6);
      const auto key = std::make_pair(type, id);
      const bool exists = model.count(key) != 0;
      // A run of 0 to 39 equal letters, so empty resources occur too.
      const std::string data(random() % 40, char('a' + random() % 26));
      // Nine equally likely values: adding has two of them, to keep the fork from running empty,
      // and the default branch is reached by 8 alone.
      switch (random() % 9) {
        case 0:
        case 1:
          if (!exists) {
            const std::string name =
                random() % 2 ? "n" + std::to_string(type % 7) + "_" + std::to_string(id) : "";
            ASSERT_EQ(rez->AddResource(HandleOf(data), type, id,
                                       name.empty() ? nullptr : PStr(name).p()),
                      0);
            model[key] = Entry{data, name};
          }
          break;
        case 2:
          EXPECT_EQ(rez->RemoveResource(type, id), exists ? 0 : kResErrNotFound);
          model.erase(key);
          break;
        case 3:
          if (exists) {
            // The handle may have been purged by an earlier step; the lookup fills it again before
            // it is changed.
            ZQHandle h = rez->GetResource(type, id);
            ASSERT_NE(h, 0u);
            ASSERT_EQ(ZQPtrToXHandle(data.data(), h, uint32_t(data.size())), 0);
            ASSERT_EQ(rez->ChangedResource(type, id), 0);
            model[key].data = data;
          }
          break;
        case 4:
          if (exists) {
            const std::string name = random() % 3 ? "r" + std::to_string(op) : "";
            // An empty name is passed as a string of length 0 here, not as null as in AddResource,
            // and it takes the name away.
            ASSERT_EQ(rez->SetRezName(type, id, PStr(name).p()), 0);
            model[key].name = name;
          }
          break;
        case 5: {
          // Moves a resource to another type or id when that place is free.
          const ResType newType = kinds[random() % 4];
          const int16_t newID = int16_t(random() % 6);
          const auto to = std::make_pair(newType, newID);
          // A move to the resource's own place also stops here, because that place is taken by
          // itself.
          if (!exists || model.count(to) != 0) break;
          if (newType != type) {
            // The id must be free under the new type too, or the renumbering could find another.
            if (model.count(std::make_pair(newType, id)) != 0) break;
            // A move to another type and id takes two calls: TEXT 2 going to QVSD 4 is QVSD 2 in
            // between, which is why that place was checked as well.
            ASSERT_EQ(rez->SetRezType(type, id, newType), 0);
            if (newID != id) {
              ASSERT_EQ(rez->SetRezID(newType, id, newID), 0);
            }
          } else {
            ASSERT_EQ(rez->SetRezID(type, id, newID), 0);
          }
          model[to] = model[key];
          model.erase(key);
          break;
        }
        case 6:
          // Goes on with the same object, so cached handles and the rewritten map must still agree
          // after a commit.
          ASSERT_EQ(rez->Commit(), 0);
          ExpectModel(rez, model);
          break;
        case 7:
          // The model does not change: a purge may drop just what can be read again from the file,
          // and data not yet committed has to survive it.
          rez->PurgeAllResources();
          break;
        default: {
          // Commits, then reads everything back through a new object, which can know nothing but
          // what is in the file.
          ASSERT_EQ(rez->Commit(), 0);
          rez->Dispose();
          int16_t error = -1;
          rez = Open("rand.rsrc", &error);
          ASSERT_NE(rez, nullptr) << error;
          ExpectModel(rez, model);
          break;
        }
      }
      // The check also holds between commits, with edits still pending in memory.
      ASSERT_EQ(rez->CheckIntegrity(), 0);
    }
    ASSERT_EQ(rez->Commit(), 0);
    rez->Dispose();
    std::vector<std::string> expected;
    for (const auto& [k, entry] : model) {
      // Builds the line the independent reader prints for the same resource. The result is sorted
      // as text because the model's order by type and id is a different one.
      expected.push_back(TypeText(k.first) + " " + std::to_string(k.second) + " [" +
                         entry.name + "] " + Hex(entry.data));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Oracle(folder_.File("rand.rsrc")), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, CRezFmtRandom, ::testing::Range(0, 10));

TEST_F(CRezFmtTest, ResourceForkOfADocumentIsReplacedWhole) {
  folder_.Write("settings.doc", "the data fork");
  CFile* f = FileAt("settings.doc");
  // From here on the file object means the document's resource fork, so CRezFmt works on it as on
  // a file of its own.
  f->SetFork(fsResourceFork);
  CRezFmt* rez = new CRezFmt;
  ASSERT_EQ(rez->CreateFileA(&f, 0, 0), 0);
  ASSERT_EQ(rez->AddResource(HandleOf("hello"), kQVSD, 128, nullptr), 0);
  ASSERT_EQ(rez->Commit(), 0);
  rez->Dispose();
  // The fork is stored beside the document, in "._settings.doc", and the document's own bytes stay
  // as they were.
  EXPECT_EQ(folder_.Read("settings.doc"), "the data fork");
  // The fork, read back through the file layer, is the 315 bytes of a fresh fork with QVSD 128.
  CFile* g = FileAt("settings.doc");
  g->SetFork(fsResourceFork);
  EXPECT_EQ(g->Size(), 315);
  // The fork starts at byte 82 of the sidecar. It is copied out because the independent reader
  // expects a plain fork file.
  folder_.Write("fork.bin", folder_.Read("._settings.doc").substr(82));  // our sidecar layout
  EXPECT_EQ(Oracle(folder_.File("fork.bin")),
            std::vector<std::string>{"QVSD 128 [] " + Hex("hello")});
  rez = new CRezFmt;
  ASSERT_EQ(rez->IByFile(&g, 0), 0);
  EXPECT_EQ(Bytes(rez->GetResource(kQVSD, 128)), "hello");
  ASSERT_EQ(rez->RemoveResource(kQVSD, 128), 0);
  ASSERT_EQ(rez->AddResource(HandleOf("again"), kTEXT, 1, nullptr), 0);
  const std::string sidecar = folder_.Read("._settings.doc");
  // Counted from here, so the steps that created the sidecar are not included.
  static int steps;
  steps = 0;
  gZQFileWriteStepHook = [] { ++steps; };
  ASSERT_EQ(rez->Commit(), 0);
  EXPECT_EQ(steps, 1);  // one replacing rename of the sidecar
  EXPECT_NE(folder_.Read("._settings.doc"), sidecar);
  rez->Dispose();
  EXPECT_EQ(folder_.Read("settings.doc"), "the data fork");
}

// A child process is killed at each step of a Commit that rewrites the whole fork; the next
// open finds the old or the new fork, whole.
TEST_F(CRezFmtTest, KilledDuringCommitLeavesOldOrNewFork) {
  CRezFmt* rez = Create("crash.rsrc");
  // Removing this large first resource makes the commit move or rewrite everything behind it.
  ASSERT_EQ(rez->AddResource(HandleOf(std::string(70000, 'o')), kTEXT, 1, PStr("old").p()), 0);
  ASSERT_EQ(rez->AddResource(HandleOf("keep"), kTEXT, 2, nullptr), 0);
  ASSERT_EQ(rez->Commit(), 0);
  rez->Dispose();
  const std::string oldBytes = folder_.Read("crash.rsrc");

  int sawOld = 0, sawNew = 0;
  // The first function puts the old fork back, the second makes the edits and commits, and the
  // third checks what is on disk.
  killsteps::KillAtEachWriteStep(
      [&] { folder_.Write("crash.rsrc", oldBytes); },
      [&] {
        CRezFmt* r = Open("crash.rsrc");
        if (r == nullptr) return -1;
        r->RemoveResource(kTEXT, 1);
        r->AddResource(HandleOf(std::string(5000, 'n')), kQVSD, 5, PStr("new").p());
        return int(r->Commit());
      },
      [&](bool) {
        int16_t error = -1;
        CRezFmt* after = Open("crash.rsrc", &error);
        ASSERT_NE(after, nullptr) << error;
        EXPECT_EQ(after->CheckIntegrity(), 0);
        // QVSD 5 exists in the new fork alone, so it tells which of the two was found. A new fork
        // must have lost TEXT 1, and an old one must match the old bytes exactly.
        if (after->GetResource(kQVSD, 5) != 0) {
          ++sawNew;
          EXPECT_EQ(Bytes(after->GetResource(kQVSD, 5)), std::string(5000, 'n'));
          EXPECT_EQ(after->GetResource(kTEXT, 1), 0u);
        } else {
          ++sawOld;
          EXPECT_EQ(folder_.Read("crash.rsrc"), oldBytes);
        }
        // This resource was not edited, so it must be there in either case.
        EXPECT_EQ(Bytes(after->GetResource(kTEXT, 2)), "keep");
        after->Dispose();
      });
  // Both outcomes have to occur. If one never did, the kills would all have fallen on the same
  // side of the change and shown little.
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
}

}  // namespace

namespace {

// Takes Create from CRezFmtTest to make the forks, which are then used through the general
// CResFile interface.
class ZQRezOpenTest : public CRezFmtTest {};

TEST_F(ZQRezOpenTest, OpensByPathReadOnly) {
  CRezFmt* rez = Create("lang.rsrc");
  // A string list with one item: the count 1, then "hi" behind its length byte.
  ASSERT_EQ(rez->AddResource(HandleOf(std::string("\0\1\2hi", 5)), kSTRL, 161, nullptr), 0);
  ASSERT_EQ(rez->Commit(), 0);
  rez->Dispose();
  CResFile* opened = ZQOpenRezFileByPath(T("lang.rsrc").c_str());
  ASSERT_NE(opened, nullptr);
  unsigned char item[256];
  EXPECT_EQ(opened->GetIndString(item, 161, 1, 255, kZQNoCharset), 1);
  EXPECT_EQ(P(item), "hi");
  // Read-only: edits cannot be written back.
  ASSERT_EQ(opened->AddResource(HandleOf("x"), kTEXT, 1, nullptr), 0);
  const std::string before = folder_.Read("lang.rsrc");
  // Adding works in memory; the refusal comes when the edit should reach the file, which stays as
  // it was.
  EXPECT_EQ(opened->Commit(), fsErrAccess);
  EXPECT_EQ(folder_.Read("lang.rsrc"), before);
  opened->Dispose();
  EXPECT_EQ(ZQOpenRezFileByPath(T("missing.rsrc").c_str()), nullptr);
  // With 33 bytes the text is longer than the 16-byte header, so it is not refused for its length:
  // its first words, read as offsets, point far beyond its end.
  folder_.Write("plain.txt", "not a fork at all, just some text");
  EXPECT_EQ(ZQOpenRezFileByPath(T("plain.txt").c_str()), nullptr);
}

// The base library's OpenRezFile goes through the opener the file layer installs: a bare name is
// found in the special folders (the program folder here); without an opener nothing opens.
TEST_F(ZQRezOpenTest, OpenRezFileSearchesThroughTheInstalledOpener) {
  CRezFmt* rez = Create("lang.rsrc");
  ASSERT_EQ(rez->AddResource(HandleOf(std::string("\0\1\2hi", 5)), kSTRL, 161, nullptr), 0);
  ASSERT_EQ(rez->Commit(), 0);
  rez->Dispose();
  const char* home = getenv("QVSZEL_HOME");
  // Copied because the pointer from getenv may no longer be valid after setenv. Below, home is
  // just compared with null, to tell unset from empty.
  const std::string savedHome = home != nullptr ? home : "";
  std::string top = folder_.File("");
  top.pop_back();  // no trailing "/"
  setenv("QVSZEL_HOME", top.c_str(), 1);
  // The opener is a global setting. It is taken out again below, so that it does not outlast the
  // test and to show that the same name no longer opens.
  ZQSetRezFileOpener(ZQOpenRezFileByPath);
  CResFile* opened = OpenRezFile("lang.rsrc");
  ASSERT_NE(opened, nullptr);
  unsigned char item[256];
  EXPECT_EQ(opened->GetIndString(item, 161, 1, 255, kZQNoCharset), 1);
  EXPECT_EQ(P(item), "hi");
  opened->Dispose();
  EXPECT_EQ(OpenRezFile("missing.rsrc"), nullptr);
  ZQSetRezFileOpener(nullptr);
  EXPECT_EQ(OpenRezFile("lang.rsrc"), nullptr);
  if (home != nullptr) {
    setenv("QVSZEL_HOME", savedHome.c_str(), 1);
  } else {
    unsetenv("QVSZEL_HOME");
  }
}

}  // namespace
