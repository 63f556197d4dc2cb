// The golden files written by an independent Python struct writer (golden/make_golden.py): the
// writer still makes them, the store's readers decode them to the writer's own text, and the
// store's writers make the same bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "store/record/container.h"
#include "store/record/document.h"
#include "store/record/formdata.h"
#include "store/record/storedump.h"
#include "store/record/storeenv.h"
#include "storetest.h"
#include "testfolder.h"

namespace {

// Compares the store's record code with golden files in three ways: the Python script is run again
// and must reproduce the committed files, the readers must turn the committed .bin files into the
// matching .txt, and the writers must build the same bytes through their setters. A name here
// stands for such a pair of files. Rec, P, Link and Append assemble the small pieces the writer
// tests need. Those tests cover krinfo, document and fileobject; formdata is checked only by the
// script and the dump.
const char* const kGolden[] = {"krinfo", "document", "fileobject", "formdata"};

TEST(StoreGolden, PythonWriterMakesTheCommittedFiles) {
  TestFolder folder;
  // The script writes into a temporary folder, so the committed files stay untouched. python3 has
  // to be on the path, or the command fails and the test stops here.
  const std::string command = "python3 " + std::string(QVS_STORE_GOLDEN_DIR) + "/make_golden.py " +
                              folder.path();
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (const char* name : kGolden) {
    for (const char* suffix : {".bin", ".txt"}) {
      SCOPED_TRACE(std::string(name) + suffix);
      std::ifstream made(folder.path() + "/" + name + suffix, std::ios::binary);
      // The extra parentheses around the first iterator keep this from being parsed as a function
      // declaration.
      const std::string bytes((std::istreambuf_iterator<char>(made)), std::istreambuf_iterator<char>());
      EXPECT_EQ(bytes, ReadGoldenText(std::string(name) + suffix));
    }
  }
}

TEST(StoreGolden, ReadersDecodeTheWritersValues) {
  for (const char* name : kGolden) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = ReadGolden(std::string(name) + ".bin");
    ASSERT_FALSE(bytes.empty());
    std::string text;
    // A form-data run has no file header to recognise it by, so it is dumped directly and not
    // through DumpStoreFile.
    if (std::string(name) == "formdata")
      DumpFormData(&text, "form", bytes.data(), bytes.size());
    else
      text = DumpStoreFile(bytes.data(), bytes.size());
    EXPECT_EQ(text, ReadGoldenText(std::string(name) + ".txt"));
  }
}

// The header's length counts the type word: two data bytes give length 4.
std::vector<uint8_t> Rec(uint16_t id, int32_t index, uint16_t type, const std::vector<uint8_t>& data) {
  tURecHeader header;
  const uint32_t n = MakeURecHeader(id, index, uint32_t(data.size() + 2), &header);
  std::vector<uint8_t> out(header.bytes, header.bytes + n);
  out.push_back(uint8_t(type >> 8));
  out.push_back(uint8_t(type));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Makes a length byte followed by the characters, without a terminator. The length has to fit one
// byte, so the text may have at most 255 characters.
std::vector<uint8_t> P(const char* text) {
  const size_t length = std::strlen(text);
  std::vector<uint8_t> out(1 + length);
  out[0] = uint8_t(length);
  for (size_t i = 0; i < length; ++i) out[1 + i] = uint8_t(text[i]);
  return out;
}

void Append(std::vector<uint8_t>* to, const std::vector<uint8_t>& more) {
  to->insert(to->end(), more.begin(), more.end());
}

tDiskLink Link(int16_t volume, int32_t dirID, const char* name) {
  tDiskLink link;
  link.volume = volume;
  link.dirID = dirID;
  SetLinkName(&link, P(name).data());
  return link;
}

TEST(StoreGolden, WritersMakeTheSameContainerFile) {
  std::vector<uint8_t> forms = Rec(8010, 0, kFVString, P("Hello"));
  Append(&forms, Rec(8057, 0, kFVCheckBox, {0, 1}));
  // Index 3 gives this record a 12-byte header; the value is -7.
  Append(&forms, Rec(9, 3, kFVLong, {0xFF, 0xFF, 0xFF, 0xF9}));
  Append(&forms, Rec(8022, 0, kFVText, {'p', 'l', 'a', 'i', 'n', ' ', 't', 'e', 'x', 't'}));

  tDirHeader header;
  InitDirHeader(&header, kObjFolder, 7);
  // The items begin behind a variable area of 4096 bytes, the same size the file is given below.
  header.SetItemsStart(kDirHeaderSize + 4096);
  header.SetFolderCount(1);
  header.SetDocCount(1);
  header.SetACLCount(1);
  header.SetMsgBit(0, true);
  header.SetMsgBit(37, true);
  header.SetU32(534, 86400);
  header.SetU16(538, 3);
  header.SetU32(542, 4242);
  header.SetU16(548, 0x82);
  header.SetS16(550, 10);
  header.SetS16(552, 20);
  header.SetS16(554, 300);
  header.SetS16(556, 400);
  header.SetU16(560, 500);
  // The run is 12 + 8 + 18 + 16 = 54 bytes. This length and the counts must be in the header
  // before VarDataOffset is asked for the ACL and recycle positions, since it works them out from
  // the header.
  header.SetU32(566, uint32_t(forms.size()));
  header.SetU32(570, 1024);
  header.SetS16(574, 3);
  header.SetS16(576, -1);
  header.SetItemWidth(24);
  header.SetRecycleCount(1);
  std::vector<uint8_t> file(header.bytes, header.bytes + kDirHeaderSize);
  file.resize(kDirHeaderSize + 4096);
  std::copy(forms.begin(), forms.end(), file.begin() + kDirHeaderSize);
  const int64_t acl = kDirHeaderSize + VarDataOffset(header, kVarACL);
  file[size_t(acl)] = 42;
  file[size_t(acl) + 4] = 0x0F;
  uint8_t recycle[38];
  Link(3, 0x5678, "M0000").Encode(recycle);
  const int64_t recycleAt = kDirHeaderSize + VarDataOffset(header, kVarRecycle);
  std::copy(recycle, recycle + 38, file.begin() + recycleAt);
  file[size_t(recycleAt) + 38] = 4;

  MemoryObject container(kObjFolder, file);
  container.widenError = 0;
  // Makes room for the two item records written at positions 0 and 1.
  container.file.resize(file.size() + 2 * header.RecordSize());

  tItemRec folder;
  int32_t event = 0;
  // Times are passed in as constants, so the bytes do not depend on the clock. 3000000000 is above
  // the signed 32-bit range and must be kept unsigned.
  ASSERT_EQ(NewItemRec(kObjFolder, P("Sub").data(), nullptr, nullptr, &folder, &event, 7, 3000000000u), 0);
  EXPECT_EQ(event, 1027);
  folder.SetModified(3000000100u);
  folder.SetIconPos(16, 32);
  folder.SetLink(Link(3, 0x1234, "KRInfo"));
  folder.SetU32(146, 17);
  folder.SetU16(154, 0x20);
  ASSERT_EQ(WriteItem(container, 0, &folder), 0);

  tItemRec message;
  ASSERT_EQ(NewItemRec(kObjMessage, P("Hello").data(), P("Greetings").data(), nullptr, &message, &event, 555,
                       3000000200u), 0);
  message.SetModified(3000000300u);
  message.SetKindWord(555);
  message.SetFlags(kItemUnread | kItemUnsent);
  message.SetIconPos(80, 32);
  message.SetSize(-2);  // 2048 kilobytes in the megabyte form
  message.SetLink(Link(3, 0x5678, "M0001"));
  message.SetU32(136, 99);
  message.SetU16(140, 37);
  message.SetU32(146, 17);
  message.SetOriginSiteID(1);
  message.SetU16(154, 0x20);
  message.SetU16(158, 0x20);
  message.SetSiteID(1);
  message.SetUID(555);
  const std::vector<uint8_t> client = Rec(8057, 0, kFVCheckBox, {0, 1});
  const std::vector<uint8_t> server = Rec(8021, 0, kFVString, P("ab"));
  // The client's fields come first and the server's directly behind them, 8 and 9 bytes. The two
  // lengths set below are what marks the border, so they must agree with these copies.
  std::copy(client.begin(), client.end(), message.SoftData());
  std::copy(server.begin(), server.end(), message.SoftData() + client.size());
  message.SetClientLength(uint32_t(client.size()));
  message.SetServerLength(uint32_t(server.size()));
  ASSERT_EQ(WriteItem(container, 1, &message), 0);
  const std::vector<uint8_t> golden = ReadGolden("krinfo.bin");
  ASSERT_EQ(container.file.size(), golden.size());
  // Comparing byte by byte names the first offset that differs; the size check before it keeps
  // both indexes in range.
  for (size_t i = 0; i < golden.size(); ++i)
    ASSERT_EQ(container.file[i], golden[i]) << "at " << i;
}

TEST(StoreGolden, WritersMakeTheSameDocumentAndFileObject) {
  tStoreServices services;
  // A fixed site ID keeps the result the same on every machine. The services are set before the
  // header is made and emptied again at the end of the test.
  services.siteID = [] { return uint32_t(1); };
  SetStoreServices(services);
  std::vector<uint8_t> nameID(kNameRecordSize);
  const std::vector<uint8_t> ada = P("Ada");
  std::copy(ada.begin(), ada.end(), nameID.begin());
  nameID[32] = 17;
  for (int i = 0; i < 64; ++i) nameID[58 + i] = uint8_t(i);
  // The session points into nameID, which must therefore outlive it.
  const tDocSession session = {nameID.data(), 0};
  tDocHeader header;
  uint32_t uid = 555;
  ASSERT_EQ(InitDocHeader(&header, &uid, 0, 1, 0, &session), 0);
  header.SetSubject(P("Re: test").data());
  std::vector<uint8_t> form = Rec(8012, 0, kFVString, P("Message text"));
  // A second value under 8012, a short of -3, told apart from the text by its type.
  Append(&form, Rec(8012, 0, kFVShort, {0xFF, 0xFD}));
  // Offset, value and width in bytes. These numbers include the counts and sizes from which
  // DocOffset places the parts, so they have to agree with what is appended below; the form run,
  // for example, is 19 + 8 = 27 bytes.
  const struct {
    uint16_t offset;
    uint32_t value;
    int size;
  } kSets[] = {{214, 2, 2}, {216, 1, 2}, {220, 12, 4}, {224, 1, 2}, {226, 1, 2},
               {230, uint32_t(form.size()), 4}, {234, 5, 2}, {236, 6, 2}, {238, 205, 2},
               {240, 306, 2}, {242, 1, 2}, {256, 3, 2}, {260, 10, 2}, {262, 0x20, 2},
               {268, 4, 4}, {314, 5, 4}};
  for (const auto& set : kSets) {
    if (set.size == 2)
      header.SetU16(set.offset, uint16_t(set.value));
    else
      header.SetU32(set.offset, set.value);
  }
  std::vector<uint8_t> file(header.bytes, header.bytes + kDocHeaderSize);
  const struct {
    const char* name;
    uint8_t clientID;
  } kNames[] = {{"Bea", 18}, {"Cy", 19}, {"Dee", 20}};
  for (const auto& name : kNames) {
    std::vector<uint8_t> record(kNameRecordSize);
    const std::vector<uint8_t> text = P(name.name);
    std::copy(text.begin(), text.end(), record.begin());
    record[32] = name.clientID;
    Append(&file, record);
  }
  // Before a part is appended, its calculated offset must equal the current end of the file: here
  // the header plus three name records.
  EXPECT_EQ(DocOffset(header, kPartStyle, 1), int64_t(file.size()));
  for (uint8_t i = 1; i <= 10; ++i) file.push_back(i);
  Append(&file, {'E', 'D', 'I', 'T', '!'});
  EXPECT_EQ(DocOffset(header, kPartBody, 1), int64_t(file.size()));
  Append(&file, {'H', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'});
  tAttachment att;
  tItemRec item;
  int32_t event;
  ASSERT_EQ(NewItemRec(kObjQVF, P("notes.txt").data(), nullptr, nullptr, &item, &event, 0, 3000000400u), 0);
  item.SetModified(3000000500u);
  item.SetFlags(kItemClientDoc);
  item.SetSize(3);
  item.SetLink(Link(3, 0x5678, "A0001"));
  // An attachment starts with the fixed part of an item record. The copy comes after the item's
  // setters, since later changes to item would not reach it.
  std::memcpy(att.bytes, item.bytes, kItemFixedSize);
  // 0x05DC is 1500, the data size given to the file object below.
  const std::vector<uint8_t> soft = Rec(8028, 0, kFVLong, {0, 0, 0x05, 0xDC});
  att.SetU32(168, uint32_t(soft.size()));
  att.SetAttachFlags(0x0C00);
  std::memcpy(att.bytes + 186, "TEXTttxt", 8);
  std::copy(soft.begin(), soft.end(), att.bytes + 206);
  EXPECT_EQ(DocOffset(header, kPartAtt, 1), int64_t(file.size()));
  file.insert(file.end(), att.bytes, att.bytes + kAttachmentSize);
  Append(&file, form);
  Append(&file, {1, 2, 3, 4});
  EXPECT_EQ(DocOffset(header, kPartHis, 1), int64_t(file.size()));
  tHistory his;
  // Two numbers share the word: 11 in the low nine bits and 3 above them, 11 + 1536 = 1547.
  his.SetU16(0, 11 | (3 << 9));
  his.SetU32(2, 3000000600u);
  // The field runs from 6 to 30, where the next number starts.
  his.SetPString(6, 24, P("Ada").data());
  his.SetU32(30, 17);
  file.insert(file.end(), his.bytes, his.bytes + kHistorySize);
  EXPECT_EQ(file, ReadGolden("document.bin"));
  // The header's own size calculation must cover the parts exactly, with no bytes left over.
  EXPECT_EQ(int64_t(file.size()), kDocHeaderSize + DocVarSize(header));

  tFileObjHeader fo;
  InitFileObjHeader(&fo);
  std::memcpy(fo.bytes + 90, "TEXTttxt", 8);
  fo.SetU16(98, 0x0100);
  fo.SetPString(100, 32, P("notes.txt").data());
  fo.SetDataSize(1500);
  fo.SetRezSize(20);
  fo.SetU32(140, 3000000400u);
  fo.SetU32(144, 3000000500u);
  std::vector<uint8_t> object(fo.bytes, fo.bytes + kFileObjHeaderSize);
  // The file ends with the RF part, so its offset plus its size is the total; resize fills the new
  // bytes with zeros.
  object.resize(size_t(QVForkOffset(fo, kPartRF)) + fo.RezSize());
  // The pattern wraps at 256, so i = 37 gives 259 - 256 = 3. Neighbouring bytes differ, which
  // makes a shifted copy visible.
  for (uint32_t i = 0; i < 1500; ++i) object[size_t(QVForkOffset(fo, kPartDF)) + i] = uint8_t(i * 7);
  for (uint32_t i = 0; i < 20; ++i) object[size_t(QVForkOffset(fo, kPartRF)) + i] = uint8_t(100 + i);
  EXPECT_EQ(object, ReadGolden("fileobject.bin"));
  SetStoreServices({});
}

}  // namespace
