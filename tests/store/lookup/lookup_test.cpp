// Open queries (path walks, SysID and file-ID scans, filter queries) and the readable paths of
// stored objects, on a test post office with a user's desktop.
#include "store/lookup/lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/dir/odmake.h"
#include "postoffice/dir/odstore.h"
#include "postoffice/privs/privileges.h"
#include "postoffice/report/sessreq.h"
#include "seams/server/engineseam.h"
#include "store/access/access.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/container.h"
#include "store/record/formdata.h"
#include "store/userobj/userobj.h"
#include "store/docs/additem.h"
#include "store/docs/attach.h"
#include "store/userdirs/userdirs.h"
#include "store/record/document.h"
#include "zqfile/file/cffile.h"
#include "zqfile/fork/crezfmt.h"
#include "sessionpo.h"
#include "storepo.h"

namespace {

// A form buffer built record by record (short headers, big-endian values).
struct FormBuf {
  // Records sit here back to back, in the order the test adds them. Request() hands out a pointer
  // into this vector, so the buffer has to outlive the request and must not grow while the request
  // is in use.
  std::vector<uint8_t> bytes;
  void Add(uint16_t field, uint16_t type, const std::vector<uint8_t>& data) {
    tURecHeader header;
    // The length passed on counts the two type bytes as well as the data, hence the + 2: a short
    // value is announced as 4 bytes. The return value is the number of header bytes actually used,
    // and just that many are copied.
    const uint32_t length = MakeURecHeader(field, 0, uint32_t(data.size() + 2), &header);
    bytes.insert(bytes.end(), header.bytes, header.bytes + length);
    bytes.push_back(uint8_t(type >> 8));
    bytes.push_back(uint8_t(type));
    bytes.insert(bytes.end(), data.begin(), data.end());
  }
  void Short(uint16_t field, int16_t value) {
    // The value is made unsigned before the shift, so a negative number splits cleanly into two
    // bytes: -9 is 0xFFF7 and goes in as FF, F7.
    Add(field, kFVShort, {uint8_t(uint16_t(value) >> 8), uint8_t(value)});
  }
  void Long(uint16_t field, uint32_t value) {
    Add(field, kFVLong, {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
                         uint8_t(value)});
  }
  void Text(uint16_t field, const std::string& text) {
    // Strings are counted: one length byte, then the characters, with no terminator. The single
    // byte holds lengths up to 255.
    std::vector<uint8_t> data{uint8_t(text.size())};
    data.insert(data.end(), text.begin(), text.end());
    Add(field, kFVString, data);
  }
  // The request borrows the form bytes and copies nothing. Fields other than the form pointer and
  // its length keep their defaults.
  tSpecialRequest Request() const {
    tSpecialRequest request;
    request.form = bytes.data();
    request.formLength = int32_t(bytes.size());
    return request;
  }
};

// The container that the findOpen hook hands out for object ID 77. The hooks capture nothing, so a
// test passes its container to them through this variable, and it must be set before the query
// runs.
tOCB* gOpen = nullptr;

// Keeps "Projects" and "Plans" open for the whole test, so that a query which opens one of them
// again yields another control block on the same open record. That is why several tests compare
// ofr and not the block pointers.
class SpecialTest : public sessionpo::SessionPOTest {
 protected:
  void SetUp() override {
    SessionPOTest::SetUp();
    tOCB* desk = nullptr;
    // A fatal failure inside the helper returns only from the helper. The wrapper ends SetUp as
    // well, before desk is used.
    ASSERT_NO_FATAL_FAILURE(SetUpSession(kPrivCreate, &desk));
    sgd = &session_;
    // Desktop: folder "Projects" holding folder "Plans" holding messages "One", "Two", "Three".
    ASSERT_EQ(MakeChild(desk, kObjFolder, "Projects", &projects_), 0);
    ASSERT_EQ(MakeChild(projects_, kObjFolder, "Plans", &plans_), 0);
    // The creation order gives the indexes the tests rely on: "One" is 0, "Two" is 1 and "Three"
    // is 2.
    for (const char* name : {"One", "Two", "Three"}) ASSERT_EQ(storepo::CreateMessage(plans_, name), 0);
    ASSERT_EQ(CloseObj(desk, kCloseListNone), 0);
    tSpecialServices special;
    special.findOpen = [](int32_t id) { return id == 77 ? gOpen : nullptr; };
    SetSpecialServices(special);
  }
  void TearDown() override {
    SetSpecialServices(tSpecialServices{});
    gOpen = nullptr;
    // The members are still null if SetUp stopped early, so both are tested before closing. The
    // inner folder is closed before the one that holds it.
    if (plans_ != nullptr) {
      EXPECT_EQ(CloseObj(plans_, kCloseListNone), 0);
    }
    if (projects_ != nullptr) {
      EXPECT_EQ(CloseObj(projects_, kCloseListNone), 0);
    }
    SessionPOTest::TearDown();
  }
  static int MakeChild(tOCB* parent, uint16_t type, const char* name, tOCB** made) {
    // ItemCreate takes the parent by address, so it gets a local copy and the caller's pointer
    // cannot change. The new object comes back open in made, and the caller has to close it.
    tOCB* p = parent;
    int32_t index = -1;
    return ItemCreate(type, PStr(name).b, 0, &p, &index, made, nullptr, 0, nullptr, nullptr, 0);
  }
  // The item of the open container at the index.
  static tItemRec Item(tOCB* container, int32_t index) {
    tItemRec item;
    EXPECT_EQ(ReadItem(*container->ofr, uint32_t(index), &item), 0);
    return item;
  }

  tOCB* projects_ = nullptr;
  tOCB* plans_ = nullptr;
};

TEST_F(SpecialTest, ReadsTheOpenQueryFields) {
  FormBuf form;
  form.Short(kQueryObjID, 5);
  form.Short(kQueryIndex, 2);
  form.Short(kQueryValue, -9);
  form.Text(kQueryPath, "A");
  // The path is given as repeated records of one field, outermost name first. Two such records
  // make pathElements 2.
  form.Text(kQueryPath, "B");
  form.Long(kQueryRezType, 0x50494354);
  form.Short(kQueryRezID, 128);
  form.Text(kQueryHomePage, "Ann Lee");
  form.Short(kQueryAttach, 3);
  // The two bytes are written by hand in big-endian order, giving 0x4040, the value checked below.
  form.Add(kQueryFlags, kFVShort, {0x40, 0x40});
  form.Long(kQuerySysID, 4242);
  tOpenQuery query;
  ASSERT_EQ(ReadOpenQuery(form.bytes.data(), int32_t(form.bytes.size()), &query), 0);
  EXPECT_EQ(query.objID, 5);
  EXPECT_EQ(query.index, 2);
  EXPECT_EQ(query.value, -9);
  EXPECT_EQ(query.pathElements, 2);
  EXPECT_EQ(query.rezType, 0x50494354u);
  EXPECT_EQ(query.rezID, 128);
  EXPECT_EQ(Text(query.homePage), "Ann Lee");
  EXPECT_EQ(query.attachIndex, 3);
  EXPECT_EQ(query.queryFlags, 0x4040);
  EXPECT_EQ(query.sysID, 4242u);
  // The SysID lands in two places: in the query's own field and as the sequence number of the
  // template item that a scan compares with.
  EXPECT_EQ(query.templ.Sequence(), 4242u);
  // A record that runs past the buffer.
  form.bytes.pop_back();
  // The SysID record announces six bytes after its header, two for the type and four for the
  // value. One byte has been cut off, so five remain and the reader must refuse the form.
  EXPECT_EQ(ReadOpenQuery(form.bytes.data(), int32_t(form.bytes.size()), &query), 1007);
}

TEST_F(SpecialTest, FilterFlagsBecomeMatchFlags) {
  tItemRec templ;
  EXPECT_EQ(FilterMatchFlags(0x40 | 0x20 | 0x10, nullptr, 0, &templ), 0x4u | 0x10u | 0x40u);
  const std::string keywords = "SZ=120";
  // The keyword text goes in with an explicit length, without length byte or terminator. "SZ=120"
  // does two things: it raises match flag 0x400 and stores 120 as the size in the template.
  EXPECT_EQ(FilterMatchFlags(0x08, reinterpret_cast<const uint8_t*>(keywords.data()),
                             int32_t(keywords.size()), &templ),
            0x400u);
  EXPECT_EQ(templ.Size(), 120);
}

TEST_F(SpecialTest, PathQueryResolvesTheItemAtTheEndOfThePath) {
  FormBuf form;
  // Object ID 0 names no container the client has open; the first path name is then looked up on
  // the user's desktop, where SetUp put "Projects".
  form.Short(kQueryObjID, 0);
  form.Text(kQueryPath, "Projects");
  form.Text(kQueryPath, "Plans");
  form.Text(kQueryPath, "Two");
  int32_t index = -1, value = 0, flags = 0;
  tOLink link;
  tOCB* ocb = nullptr;
  uint32_t access = 0;
  ASSERT_EQ(FindSpecial(0, &index, &value, kSpecialOpenQuery, form.Request(), &link, &ocb, &access,
                        &flags, nullptr),
            0);
  ASSERT_NE(ocb, nullptr);
  EXPECT_EQ(flags & kSpecialOpened, kSpecialOpened);
  // The query opened "Plans" a second time, so the open record is shared while the block is a new
  // one. The new block belongs to the caller and is closed below; plans_ stays open for TearDown.
  EXPECT_EQ(ocb->ofr, plans_->ofr);  // the container of the last element
  EXPECT_EQ(index, 1);
  EXPECT_EQ(link.link, Item(plans_, 1).Link());
  EXPECT_EQ(link.type, kObjMessage);
  EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
  // A name that is not there.
  FormBuf missing;
  missing.Text(kQueryPath, "Projects");
  missing.Text(kQueryPath, "Nothing");
  // The successful query left the opened bit in flags. Without the reset the check at the end
  // could see that old bit.
  flags = 0;
  EXPECT_EQ(FindSpecial(0, &index, &value, kSpecialOpenQuery, missing.Request(), &link, &ocb,
                        &access, &flags, nullptr),
            1081);
  // Until this call ocb still held the block closed above, so a null here shows that a failed
  // query clears the pointer and gives the caller nothing to close.
  EXPECT_EQ(ocb, nullptr);
  EXPECT_EQ(flags & kSpecialOpened, 0);
}

TEST_F(SpecialTest, EveryElementOfALongPathIsWalked) {
  // "Again" in "Plans" is a folder item that leads back to "Plans", so that a path may be as
  // long as wanted: thirty-two elements that exist and a last one that does not. The walk takes
  // every element, and the missing last one is not found.
  tItemRec again = Item(plans_, 0);
  // A copy of the first message's item serves as the base; its type, link and name are then
  // replaced. The link is that of "Plans" itself, which makes the loop.
  again.SetObjType(kObjFolder);
  again.SetLink(plans_->ofr->link.link);
  again.SetName(PStr("Again").b);
  int32_t at = -1;
  ASSERT_EQ(DefaultAddItem(plans_, &again, &at, 0), 0);
  FormBuf form;
  form.Short(kQueryObjID, 0);
  form.Text(kQueryPath, "Projects");
  form.Text(kQueryPath, "Plans");
  for (int i = 0; i < 30; ++i) form.Text(kQueryPath, "Again");
  // The copy is taken before the last name is added, so both forms share the same 32 elements (2 +
  // 30) and differ in the 33rd alone.
  FormBuf found = form;
  form.Text(kQueryPath, "Nowhere");
  found.Text(kQueryPath, "Two");
  int32_t index = -1, value = 0, flags = 0;
  tOLink link;
  tOCB* ocb = nullptr;
  uint32_t access = 0;
  EXPECT_EQ(FindSpecial(0, &index, &value, kSpecialOpenQuery, form.Request(), &link, &ocb,
                        &access, &flags, nullptr),
            1081);
  EXPECT_EQ(ocb, nullptr);
  // Reached with an open container only if the expectations above failed; closing it keeps that
  // failure from spreading into TearDown.
  if (ocb != nullptr && (flags & kSpecialOpened) != 0) (void)CloseObj(ocb, kCloseListNone);
  flags = 0;
  ocb = nullptr;
  ASSERT_EQ(FindSpecial(0, &index, &value, kSpecialOpenQuery, found.Request(), &link, &ocb,
                        &access, &flags, nullptr),
            0);
  EXPECT_EQ(ocb->ofr, plans_->ofr);
  EXPECT_EQ(link.link, Item(plans_, 1).Link());
  if ((flags & kSpecialOpened) != 0) EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
}

TEST_F(SpecialTest, WalksNeedTheRightsOfEachContainer) {
  FormBuf form;
  form.Text(kQueryPath, "Plans");
  form.Text(kQueryPath, "One");
  // Each row sets the rights on the starting container, whether the last element is to be opened
  // too, and the expected result. Bit 0x0200 permits the walk, and 0x1000 is added where a message
  // is opened.
  struct Case {
    uint32_t access;
    int32_t keepLast;
    int expected;
  } cases[] = {
      {0x0000, 0, 1030},           // no right to walk the first container
      {0x0200, 0, 0},              // walks down to "One" without opening it
      {0x0200 | 0x1000, 1, 0},     // opens the message too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.access);
    tOCB* start = projects_;
    // The block is shared by the rows and by TearDown, so its rights are put back right after the
    // walk, before the early continue of the refused row.
    const uint32_t saved = start->access;
    start->access = c.access;
    int32_t index = -1, flags = 0;
    // The pointer is both input and output: it goes in as the container to start from and comes
    // back as the object the walk opened.
    tOCB* ocb = start;
    EXPECT_EQ(WalkQVObjPath(form.bytes.data(), int32_t(form.bytes.size()), &ocb, &index, &flags,
                            c.keepLast),
              c.expected);
    start->access = saved;
    if (c.expected != 0) continue;
    EXPECT_EQ(index, 0);
    // This has to be fatal: were the walk to return the starting block, the close below would
    // close projects_, which TearDown closes again.
    ASSERT_NE(ocb, start);
    EXPECT_EQ(flags & kSpecialOpened, kSpecialOpened);
    if (c.keepLast != 0) {
      EXPECT_EQ(ocb->objType, kObjMessage);
    }
    EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
  }
  // A message on the way needs the container's 0x1000.
  FormBuf through;
  through.Text(kQueryPath, "One");
  through.Text(kQueryPath, "Inner");
  // "One" is a message and the right 0x1000 is absent, so the walk stops there with 1030. That
  // "Inner" does not exist plays no part. The rights need no restoring, as the fixture is built
  // anew for the next test.
  plans_->access = 0x0200;
  int32_t index = -1, flags = 0;
  tOCB* ocb = plans_;
  EXPECT_EQ(WalkQVObjPath(through.bytes.data(), int32_t(through.bytes.size()), &ocb, &index, &flags,
                          0),
            1030);
  // A refused walk leaves the caller's pointer on the starting container, unlike FindSpecial,
  // which hands back null on failure.
  EXPECT_EQ(ocb, plans_);
}

TEST_F(SpecialTest, SysIDAndFileIDQueriesScanTheContainer) {
  gOpen = plans_;
  // The third message carries a SysID (its sequence number).
  tItemRec three = Item(plans_, 2);
  three.SetU32(136, 31337);
  // The scan reads the stored records, so the new sequence number has to be written back. The
  // local copy keeps it too and supplies the expected values below.
  ASSERT_EQ(WriteItem(*plans_->ofr, 2, &three), 0);
  FormBuf bySysID;
  bySysID.Short(kQueryObjID, 77);
  bySysID.Long(kQuerySysID, three.Sequence());
  int32_t index = -1, value = 0, flags = 0;
  tOLink link;
  tOCB* ocb = nullptr;
  uint32_t access = 0;
  ASSERT_EQ(FindSpecial(0, &index, &value, kSpecialOpenQuery, bySysID.Request(), &link, &ocb,
                        &access, &flags, nullptr),
            0);
  // The session's own block comes back, not a second opening, and the opened bit is clear. The
  // caller must therefore not close it.
  EXPECT_EQ(ocb, plans_);
  EXPECT_EQ(flags & kSpecialOpened, 0);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(link.link, three.Link());
  // By file ID: the site ID and UID pair.
  FormBuf byFileID;
  byFileID.Short(kQueryObjID, 77);
  uint32_t site = 0, uid = 0;
  EncodeMsgID(three, &site, &uid);
  // The pair is one value of eight bytes, site first, both halves big-endian. EncodeMsgID derives
  // it from the item, so the query must find the item that yields the same pair.
  byFileID.Add(kQueryFileID, kFVLongs124,
               {uint8_t(site >> 24), uint8_t(site >> 16), uint8_t(site >> 8), uint8_t(site),
                uint8_t(uid >> 24), uint8_t(uid >> 16), uint8_t(uid >> 8), uint8_t(uid)});
  // The previous query already left 2 here; the reset makes the next check prove a new hit.
  index = -1;
  ASSERT_EQ(FindSpecial(0, &index, &value, kSpecialOpenQuery, byFileID.Request(), &link, &ocb,
                        &access, &flags, nullptr),
            0);
  EXPECT_EQ(index, 2);
  // Nothing found: 1081 for an open query.
  FormBuf none;
  none.Short(kQueryObjID, 77);
  none.Long(kQuerySysID, 0x7FFFFFF0);
  EXPECT_EQ(FindSpecial(0, &index, &value, kSpecialOpenQuery, none.Request(), &link, &ocb, &access,
                        &flags, nullptr),
            1081);
  // An unknown object ID and another request code.
  FormBuf unknown;
  unknown.Short(kQueryObjID, 78);
  EXPECT_EQ(FindSpecial(0, &index, &value, kSpecialOpenQuery, unknown.Request(), &link, &ocb,
                        &access, &flags, nullptr),
            1005);
  // The form still names the unknown object 78, yet the result is 1017 and not 1005: the
  // unsupported request code takes precedence over the missing object.
  EXPECT_EQ(FindSpecial(0, &index, &value, 7, unknown.Request(), &link, &ocb, &access, &flags,
                        nullptr),
            1017);
}

// The open records in use.
int32_t OpenRecords() {
  int32_t count = 0;
  // A used slot adds 1 and an empty one 0. With no table at all the loop does not start and the
  // count is 0.
  for (uint32_t slot = 0; OFT != nullptr && slot < NumOFR; ++slot) count += OFT[slot] != nullptr;
  return count;
}

TEST_F(SpecialTest, APathThatEndsOnAMessageScansItsContainerAndClosesTheMessage) {
  // The walk opens "One" (keep-last-open, since a SysID is asked for); the filter step then
  // scans the container the request names. The message opened by the walk is closed, and the
  // container, which the query did not open, is not handed back as opened here.
  tItemRec three = Item(plans_, 2);
  three.SetU32(136, 5151);
  ASSERT_EQ(WriteItem(*plans_->ofr, 2, &three), 0);
  gOpen = plans_;
  tSpecialServices services;
  services.findOpen = [](int32_t id) { return id == 77 ? gOpen : nullptr; };
  // Answers with gOpen whatever it is asked and reports success; the index, link and rights are
  // left as they were.
  services.findObjID = [](int32_t, int32_t*, tOLink*, tOCB** container, uint32_t*) {
    *container = gOpen;
    return 0;
  };
  // The whole set of hooks is replaced, which is why findOpen is given again next to findObjID.
  SetSpecialServices(services);
  FormBuf query;
  query.Short(kQueryObjID, 0);
  query.Text(kQueryPath, "Projects");
  query.Text(kQueryPath, "Plans");
  query.Text(kQueryPath, "One");
  query.Long(kQuerySysID, 5151);
  // Taken while the fixture's own folders are open. Equal counts before and after show that the
  // message opened on the way was released; a forgotten close would leave the count one higher.
  const int32_t before = OpenRecords();
  int32_t index = -1, value = 0, flags = 0;
  tOLink link;
  tOCB* ocb = nullptr;
  uint32_t access = 0;
  ASSERT_EQ(FindSpecial(0, &index, &value, kSpecialOpenQuery, query.Request(), &link, &ocb,
                        &access, &flags, nullptr),
            0);
  EXPECT_EQ(ocb, plans_);
  // The path ends on "One", index 0, but the SysID belongs to "Three". Index 2 shows that the
  // scan, not the path, decides the hit.
  EXPECT_EQ(index, 2);
  EXPECT_EQ(link.link, three.Link());
  EXPECT_EQ(flags & kSpecialOpened, 0);
  EXPECT_EQ(OpenRecords(), before);
  if (ocb != plans_ && ocb != nullptr && (flags & kSpecialOpened) != 0) {
    (void)CloseObj(ocb, kCloseListNone);
  }
}

TEST_F(SpecialTest, FilterQueryThatReachesTheEndGives1020) {
  gOpen = plans_;
  // A filter query carries its flags in the request itself and needs no form; the container is
  // named by the first argument of FindSpecial.
  tSpecialRequest request;
  request.queryFlags = kQueryFlagFilter;
  request.filterFlags = 0x20;  // same origin as the first live record
  const std::string none;
  // The three messages have indexes 0 to 2, so 3 is just past the last one and no record is left
  // to match. A filter query reports this as 1020, where an open query that finds nothing gives
  // 1081.
  int32_t index = 3, value = 0, flags = 0;
  tOLink link;
  tOCB* ocb = nullptr;
  uint32_t access = 0;
  EXPECT_EQ(FindSpecial(77, &index, &value, kSpecialFilterQuery, request, &link, &ocb, &access,
                        &flags, nullptr),
            1020);
  // An object the session does not have open.
  EXPECT_EQ(FindSpecial(78, &index, &value, kSpecialFilterQuery, request, &link, &ocb, &access,
                        &flags, nullptr),
            1005);
}

TEST_F(SpecialTest, ReadablePathNamesTheFolders) {
  const tItemRec two = Item(plans_, 1);
  tOLink message;
  MakeOLink(two.Link(), kObjMessage, &message);
  uint8_t text[256];
  FIDtoQVPath(message, text, 200, 1, 1, 0);
  const std::string path = Text(text);
  // The user's folder (not in the directory) is shown by its file name, then the folders.
  EXPECT_NE(path.find("Projects/Plans/Two"), std::string::npos) << path;
  // A short maximum keeps the innermost levels only.
  FIDtoQVPath(message, text, 9, 1, 1, 0);
  // "Plans/Two" is 5 + 1 + 3 = 9 characters and fits the maximum of 9 exactly, while "Projects/"
  // in front would not. With a maximum of 2 even "Two" is too long, and the text comes back empty
  // instead of cut.
  EXPECT_EQ(Text(text), "Plans/Two");
  FIDtoQVPath(message, text, 2, 1, 1, 0);
  EXPECT_EQ(Text(text), "");
  // The administrator form puts the volume in front.
  FIDtoQVPath(message, text, 200, 1, 1, 1);
  // rfind with start position 0 can match at the beginning alone, so this tests for a prefix.
  EXPECT_EQ(Text(text).rfind("[Store] ", 0), 0u) << Text(text);
}

TEST_F(SpecialTest, AFolderOfADeletedUserShowsTheFormerNameWithAStar) {
  // User 20001's home folder (not in the directory any more) with its desktop and a message; the
  // user administration filed the user in deleted-users list 2 (20001 / 10000).
  int32_t home = kFidPostOffice;
  // home is input and output: it starts as the post office folder, becomes the folder "U" in it,
  // and after the next call the folder "20001" inside that.
  ASSERT_EQ(GetDirID(1, &home, PStr("U").b, 1), 0);
  ASSERT_EQ(GetDirID(1, &home, PStr("20001").b, 1), 0);
  const tOLink homeLink = Link(home, "KRInfo", kObjDeskTop);  // as the deleted-users item names it
  // ObjCreate gets a copy by address, so homeLink stays as it was for the deleted-users item
  // further down.
  tOLink deskLink = homeLink;
  tOCB* desk = nullptr;
  int32_t index = -1;
  ASSERT_EQ(ObjCreate(&deskLink, nullptr, &desk, &index, 0, 0), 0);
  ASSERT_EQ(storepo::CreateMessage(desk, "Note"), 0);
  const tItemRec note = Item(desk, 0);
  ASSERT_EQ(CloseObj(desk, kCloseListNone), 0);
  tOLink message;
  MakeOLink(note.Link(), kObjMessage, &message);
  uint8_t text[256];
  FIDtoQVPath(message, text, 200, 1, 1, 0);
  EXPECT_EQ(Text(text).find('*'), std::string::npos) << Text(text);  // not listed yet

  tOCB* dul = nullptr;
  ASSERT_EQ(OpenDUL(1, 2, &dul, 1), 0);
  tItemRec item;
  item.Clear();
  item.SetObjType(kObjDeskTop);
  // The link ties the list entry to the home folder; the entry's name, "ann", is what the path
  // then shows behind the star. The same call gave no star before this entry existed.
  item.SetLink(homeLink.link);
  item.SetName(PStr("ann").b);
  int32_t number = -1;
  ASSERT_EQ(AddItem(dul, &number, &item, 0), 0);
  ASSERT_EQ(CloseObj(dul, kCloseListNone), 0);
  FIDtoQVPath(message, text, 200, 1, 1, 0);
  EXPECT_EQ(Text(text).rfind("*ann/", 0), 0u) << Text(text);
}

TEST_F(SpecialTest, AttachmentQueryResolvesTheAttachedFile) {
  // Message "One" gets a file attachment.
  tOLink message;
  MakeOLink(Item(plans_, 0).Link(), kObjMessage, &message);
  tOLink attached;
  // The lambda's result becomes the result of the whole change, so a failure while building or
  // inserting the attachment stops the test here.
  ASSERT_EQ(storepo::ChangeObject(message, [&](tOCB* doc) {
    doc->access |= 0x20;
    tMacFileInfo info;
    info.type = 0x54455854;
    info.creator = 0x74747874;
    // Nine bytes are copied: the length byte 8 and the eight characters of the name.
    std::memcpy(info.name, "\x08note.txt", 9);
    info.dataSize = 4;
    tAttachment record;
    int error = MakeAttachRec(&record, info, doc, 0, nullptr);
    if (error != 0) return error;
    // The disk link of the attached file is taken from byte 98 of the attachment record. It is
    // kept outside the lambda because the query below must return this very link.
    MakeOLink(tDiskLink::Decode(record.bytes + 98), kObjQVF, &attached);
    int32_t number = 0;
    return StuffAttach(doc, &number, &record, kAttInsert);
  }), 0);
  FormBuf form;
  form.Text(kQueryPath, "Projects");
  form.Text(kQueryPath, "Plans");
  form.Text(kQueryPath, "One");
  form.Short(kQueryAttach, 0);
  int32_t index = -1, value = 0, flags = 0;
  tOLink link;
  tOCB* ocb = nullptr;
  uint32_t access = 0;
  ASSERT_EQ(FindSpecial(0, &index, &value, kSpecialOpenQuery, form.Request(), &link, &ocb, &access,
                        &flags, nullptr),
            0);
  // The link names the attached file while ocb is the message that holds it. The message was
  // opened by the query, so the caller closes it.
  EXPECT_EQ(link.link, attached.link);
  EXPECT_EQ(flags & kSpecialAttachFile, kSpecialAttachFile);
  EXPECT_EQ(flags & kSpecialOpened, kSpecialOpened);
  EXPECT_EQ(index, 0);
  ASSERT_NE(ocb, nullptr);
  EXPECT_EQ(ocb->objType, kObjMessage);
  EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
  // An attachment of something that is no message.
  FormBuf folder;
  // The path ends on a folder, which has no attachments. The query fails with 1014 and hands back
  // no open container.
  folder.Text(kQueryPath, "Projects");
  folder.Short(kQueryAttach, 0);
  flags = 0;
  EXPECT_EQ(FindSpecial(0, &index, &value, kSpecialOpenQuery, folder.Request(), &link, &ocb,
                        &access, &flags, nullptr),
            1014);
  EXPECT_EQ(ocb, nullptr);
}

TEST_F(SpecialTest, ResourceRetrievalCoversTheResourceInTheResourceFork) {
  // A resource fork with two resources, made by the fork writer.
  {
    CFile* file = CFile::NewDiskFile();
    ASSERT_EQ(file->IByPath("T:\\fork.rsrc"), 0);
    CRezFmt rez;
    ASSERT_EQ(rez.CreateFileA(&file, 0, 0), 0);
    ZQHandle one = 0, two = 0;
    ASSERT_EQ(ZQPtrToHandle("first", &one, 5), 0);
    ASSERT_EQ(ZQPtrToHandle("second!", &two, 7), 0);
    ASSERT_EQ(rez.AddResource(one, 0x54455854, 1, nullptr), 0);
    ASSERT_EQ(rez.AddResource(two, 0x54455854, 2, nullptr), 0);
    ASSERT_EQ(rez.Commit(), 0);
  }
  // The fork writer went out of scope with the block above, so the file is read back after the
  // writer's end.
  std::ifstream forkIn(folder_.File("fork.rsrc"), std::ios::binary);
  const std::string fork((std::istreambuf_iterator<char>(forkIn)), std::istreambuf_iterator<char>());
  ASSERT_GT(fork.size(), 286u);
  // A file object whose data fork is 3 bytes and whose resource fork follows at 2048.
  tOLink link = Link(0xD003, "Rez.F", kObjQVF);
  tOCB* ocb = nullptr;
  int32_t index = -1;
  ASSERT_EQ(ObjCreate(&link, nullptr, &ocb, &index, 0, 0), 0);
  // The file's path is taken while the object is open, since it comes from the open record. The
  // object is then closed and the volumes flushed before a plain stream replaces the contents.
  const std::string native = Native(ocb->ofr);
  ASSERT_EQ(CloseObj(ocb, kCloseListNone), 0);
  FlushVolumes();
  tFileObjHeader header;
  InitFileObjHeader(&header);
  header.SetDataSize(3);
  header.SetRezSize(uint32_t(fork.size()));
  header.SetForkOrder(0);
  {
    std::ofstream out(native, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(header.bytes), kFileObjHeaderSize);
    out.write("abc", 3);
    // Three data bytes and 1021 zeros fill 1024 bytes, so the resource fork begins 1024 bytes
    // after the end of the header.
    out << std::string(1024 - 3, '\0') << fork;
  }
  link = Link(0xD003, "Rez.F", kObjQVF);
  ASSERT_EQ(ObjOpen(&link, &ocb, fsRead, 0, 0), 0);
  std::ifstream in(native, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // ID 2 is found directly. ID 9 does not exist: with alternate 1 the retrieval falls back on
  // "first", and with alternate 0 there is nothing to fall back on and it fails with 4705.
  struct Case {
    int16_t id;
    int16_t alternate;
    int expected;
    std::string bytes;
  } cases[] = {
      {2, 0, 0, "second!"},
      {9, 1, 0, "first"},  // the alternate ID
      {9, 0, 4705, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Cleared for each case, so that the 12 checked below comes from this call and not from the
    // case before.
    ocb->curPart = 0;
    EXPECT_EQ(InitRezRetrieval(ocb, 0x54455854, c.id, c.alternate, nullptr), c.expected);
    if (c.expected != 0) continue;
    EXPECT_EQ(ocb->curPart, 12);
    EXPECT_EQ(ocb->fileState, 13);
    // The positions are offsets into the whole native file, header included. The end is checked
    // first because the slice below relies on it; the slice must hold exactly the resource's data,
    // 7 bytes for "second!".
    ASSERT_LE(size_t(ocb->endPos), whole.size());
    EXPECT_EQ(whole.substr(size_t(ocb->retrPos), size_t(ocb->endPos - ocb->retrPos)), c.bytes);
  }
  EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
  // Not a file object.
  EXPECT_EQ(InitRezRetrieval(plans_, 0x54455854, 1, 0, nullptr), 1014);
}

TEST_F(SpecialTest, AFilterQueryOnASearchTakesTheHitsRightsFromTheSearch) {
  // The client's search object, its listing standing for the three messages of "Plans".
  tItemRec three = Item(plans_, 2);
  three.SetU32(136, 4242);
  ASSERT_EQ(WriteItem(*plans_->ofr, 2, &three), 0);
  // The folder is passed off as a search object for this test. Its real type and position are
  // saved here and restored at the end, before TearDown closes it. The checks in between are
  // non-fatal, so the restoring lines are reached.
  const int32_t type = plans_->objType;
  const int32_t listed = plans_->retrPos;
  plans_->objType = kObjSearch;
  plans_->retrPos = 3;
  gOpen = plans_;
  tSpecialServices services;
  services.findOpen = [](int32_t id) { return id == 77 ? gOpen : nullptr; };
  // The hook grants 0x1234 only for the search container together with the item numbered 4242.
  // Getting that value back proves that both arguments arrived correctly.
  services.searchItemRights = [](tOCB* from, const tItemRec& item, uint32_t* access) {
    *access = from->objType == kObjSearch && item.Sequence() == 4242 ? 0x1234u : 0u;
  };
  SetSpecialServices(services);
  FormBuf query;
  query.Short(kQueryObjID, 77);
  query.Long(kQuerySysID, 4242);
  int32_t index = -1, value = 0, flags = 0;
  tOLink link;
  tOCB* ocb = nullptr;
  uint32_t access = 0;
  EXPECT_EQ(FindSpecial(0, &index, &value, kSpecialOpenQuery, query.Request(), &link, &ocb,
                        &access, &flags, nullptr), 0);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(link.link, three.Link());
  EXPECT_EQ(access, 0x1234u);
  // Without the search extension the hit keeps the search's own rights.
  services.searchItemRights = nullptr;
  SetSpecialServices(services);
  index = -1;
  EXPECT_EQ(FindSpecial(0, &index, &value, kSpecialOpenQuery, query.Request(), &link, &ocb,
                        &access, &flags, nullptr), 0);
  // access still held 0x1234 from the first query, so this also shows that the second query writes
  // the rights anew.
  EXPECT_EQ(access, plans_->access);
  plans_->objType = type;
  plans_->retrPos = listed;
}

// Writes a counted text into a fixed field: length byte, characters, zeros to the end. Longer text
// is cut to size - 1. "Lee" becomes 3, L, e, e and zeros. The size must be at least 1.
void SetCText(uint8_t* out, size_t size, const char* text) {
  const size_t n = std::min(std::strlen(text), size - 1);
  std::memset(out, 0, size);
  out[0] = uint8_t(n);
  std::memcpy(out + 1, text, n);
}

// The post office's directory with one person whose folder is the test desktop's.
class SpecialDirTest : public SpecialTest {
 protected:
  void SetUp() override {
    // The base comes first because the entry below takes its home volume and folder from desktop_,
    // which the base sets up.
    SpecialTest::SetUp();
    ASSERT_EQ(storepo::OpenTestDirectory(), 0);
    tClientRec entry;
    std::memset(&entry, 0, sizeof entry);
    entry.kind = 1;  // a person
    entry.homeVolume = desktop_.link.volume;
    entry.homeFolder = desktop_.link.dirID;
    entry.cid = 321;
    SetCText(entry.lastName, sizeof entry.lastName, "Lee");
    SetCText(entry.firstName, sizeof entry.firstName, "Ann");
    SetCText(entry.userID, sizeof entry.userID, "alee");
    const uint8_t prefix[14] = {};
    SetExtCRInfo(&entry, prefix, NullAlias);
    ASSERT_EQ(PreAddCheck(entry), 0);
    ASSERT_EQ(AddDirectoryEntry(entry), 0);
  }
  void TearDown() override {
    // The directory state is dropped before the base takes down the post office it was opened on.
    ODForgetForTests();
    SpecialTest::TearDown();
  }
};

TEST_F(SpecialDirTest, FindNameDeskTopGivesTheUsersFolderContainer) {
  tOLink link;
  tPrivileges privs{};
  ASSERT_EQ(FindNameDeskTop(PStr("Ann Lee").b, &link, &privs), 0);
  EXPECT_EQ(link.link.volume, desktop_.link.volume);
  EXPECT_EQ(link.link.dirID, desktop_.link.dirID);
  EXPECT_EQ(storepo::StorePOTest::Text(link.link.name), "KRInfo");
  EXPECT_EQ(link.type, kObjFolder);  // a person's folder
  // An unknown name gives 1003. This call also passes null for the privileges, for a caller that
  // wants the link alone.
  EXPECT_EQ(FindNameDeskTop(PStr("Bob Nobody").b, &link, nullptr), 1003);
}

TEST_F(SpecialDirTest, HomePageQueryNeedsThePrivilegeAndFallsBackOnTheResume) {
  tOLink desktop;
  tPrivileges user{};
  ASSERT_EQ(FindNameDeskTop(PStr("Ann Lee").b, &desktop, &user), 0);
  // The expected results depend on bit 25 of the privileges looked up for this user, so the test
  // reads the bit first and adapts the second row to it.
  const bool shares = (user.privFlags & (1u << 25)) != 0;
  FormBuf form;
  form.Text(kQueryHomePage, "Ann Lee");
  struct Case {
    uint32_t sessionPrivs;
    int result;
    int32_t flags;
  };
  // Without the user's sharing privilege there is no home page; with it the folder is missing
  // here, and a session with the resume privilege gets the resume instead.
  const Case cases[] = {
      {kPrivCreate, 1081, 0},
      {kPrivCreate | (1u << 2), shares ? 0 : 1081, shares ? kSpecialResume : 0},
  };
  for (const Case& c : cases) {
    // Changes the running session's privileges between the rows; the user's own stay the same. The
    // second row adds bit 2, which lets the resume stand in for the home page.
    privs_.privFlags = c.sessionPrivs;
    int32_t index = 0, value = 0, flags = 0;
    tOLink link;
    tOCB* ocb = nullptr;
    uint32_t access = 0;
    EXPECT_EQ(FindSpecial(0, &index, &value, kSpecialOpenQuery, form.Request(), &link, &ocb,
                          &access, &flags, nullptr), c.result);
    EXPECT_EQ(flags & kSpecialResume, c.flags);
    if (c.result == 0) {
      // The fallback points at the file "Resume" in the user's home folder, and the kSpecialResume
      // bit tells the caller that it did not get a home page.
      EXPECT_EQ(storepo::StorePOTest::Text(link.link.name), "Resume");
      EXPECT_EQ(link.link.dirID, desktop_.link.dirID);
    }
    if (ocb != nullptr && (flags & kSpecialOpened) != 0) (void)CloseObj(ocb, kCloseListNone);
  }
}

}  // namespace
