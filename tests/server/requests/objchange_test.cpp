// The change handlers on a session of objects whose files are not open: each refusal answers its
// code in its own reply (9, 11), counts and positions past the record are refused before any
// store service sees them, and the copy check weighs the item's flags, the access word and the
// copy privilege.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "postoffice/privs/privileges.h"
#include "protocol/qvprecord.h"
#include "seams/server/engineseam.h"
#include "server/requests/filexfer.h"
#include "server/requests/handlersession.h"
#include "server/requests/objcopy.h"
#include "server/requests/objdelete.h"
#include "server/requests/objupdate.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/record/container.h"
#include "store/record/objtypes.h"

namespace {

using handlersession::gSent;

// Objects of the session by client id: 10 a folder, 11 a message still streaming (in the
// retrieval queue), 12 a history, 13 a file, 14 an access list, 15 a folder without the window
// right, 16 an invitation.
class ObjChangeHandlers : public handlersession::HandlerTest {
 protected:
  // The base SetUp has to run first: it makes session_ the current session, and LinkOpen and LinkQ
  // are not told which session to link into.
  void SetUp() override {
    HandlerTest::SetUp();
    const int32_t types[] = {kObjFolder, kObjMessage, kObjHistory, kObjFile,
                             kObjACL,    kObjFolder,  kObjInvite};
    // The position in types fixes the client id, so a new type belongs at the end. Inserting one
    // earlier renumbers the objects that the tests name by id; index 4, the access list, is object
    // 14.
    for (int i = 0; i < 7; ++i) {
      tOCB* ocb = NewObject(10 + i, types[i]);
      ASSERT_NE(ocb, nullptr);
      // Each object must go on one of the two lists, because Find and EndSession look nowhere
      // else. Being on the queue instead of the open list is the only thing that sets message 11
      // apart as still streaming.
      if (i == 1) {
        LinkQ(ocb);
      } else {
        LinkOpen(ocb);
      }
    }
    // The access list without its right, the second folder without the window right.
    Find(14)->access = 0xFFFFFFFEu;
    // NewObject grants every right, so clearing a single bit (0x40 here, bit 0 for object 14) ties
    // a refusal to that one missing right.
    Find(15)->access = ~0x40u;
  }
  // Searches the open list and then the queue, so the streaming message is found too. Callers use
  // the result without a null check and must pass an id that SetUp made, 10 to 16.
  tOCB* Find(int32_t id) {
    for (tOCB* list : {session_.openList, session_.ocbQueue})
      for (tOCB* ocb = list; ocb != nullptr; ocb = ocb->next)
        if (ocb->clientObjID == id) return ocb;
    return nullptr;
  }
};

// Puts the object id at byte 0, the field at 2 and the index at 4, and leaves the rest zero. Tests
// write field-specific values over or after these words.
tReqData Request(int16_t objID, uint16_t field, int16_t index) {
  tReqData request = {};
  request.SetS16(0, objID);
  request.SetU16(2, field);
  request.SetS16(4, index);
  return request;
}

TEST_F(ObjChangeHandlers, UpdateRefusalsAnswerReply9) {
  struct Case {
    const char* what;
    tReqData request;
    int16_t expected;
  };
  std::vector<Case> cases;
  cases.push_back({"an object that is not open", Request(55, 1000, -1), 1005});
  cases.push_back({"the unread mark without the privilege", Request(10, 15, 0), 1030});
  // This one answers 0 although object 15 lacks the right, while a form field on the same object
  // answers 1008 further down.
  cases.push_back({"window information without the window right changes nothing",
                   Request(15, 17, -1), 0});
  cases.push_back({"a form field of a message still streaming", Request(11, 1000, -1), 1067});
  {
    tReqData past = Request(11, 1000, -1);
    past.SetU16(8, uint16_t(kQVPRecordSize - 9));  // one byte past the record
    cases.push_back({"a form field longer than the record", past, 1007});
    // The length word is at 8 and the data starts at 10, so the longest field is kQVPRecordSize -
    // 10. Both cases use the streaming message: 1007 for the longer one and 1067 for this one show
    // that the length is checked before the streaming state.
    tReqData fits = Request(11, 1000, -1);
    fits.SetU16(8, uint16_t(kQVPRecordSize - 10));
    cases.push_back({"a form field that just fits (still streaming)", fits, 1067});
    tReqData negative = Request(13, 12, -1);
    negative.SetS32(6, -1);
    cases.push_back({"file data at a negative position", negative, 1020});
    // File data has a 32-bit position at 6 and its length at 10, so the data starts at 12 and
    // kQVPRecordSize - 11 is one byte too many.
    tReqData longData = Request(13, 12, -1);
    longData.SetU16(10, uint16_t(kQVPRecordSize - 11));
    cases.push_back({"file data longer than the record", longData, 1007});
  }
  cases.push_back({"a field below 1000 that no row names", Request(10, 99, -1), 1017});
  cases.push_back({"a form field of a folder without the window right", Request(15, 1000, -1),
                   1008});
  cases.push_back({"a history takes no field", Request(12, 1000, -1), 1008});
  cases.push_back({"a file's other fields", Request(13, 20, -1), 1008});
  cases.push_back({"an access list without its right", Request(14, 29, 0), 1030});
  // No object has the id -3. The handler takes it as the session itself, so it does not answer
  // 1005 as it does for 55.
  cases.push_back({"the session's own data", Request(-3, 20, 0), 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Emptying the list for each case makes the size check below mean exactly one reply per
    // request.
    gSent.clear();
    (void)doObjUpdate(c.request.bytes, kReqObjUpdate);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].code, kReqObjUpdate);
    EXPECT_EQ(gSent[0].Word(0), c.expected);
    // The reply repeats the request's object id at 2 and index at 4, on refusals as well.
    EXPECT_EQ(gSent[0].Word(2), c.request.S16(0));
    EXPECT_EQ(gSent[0].Word(4), c.request.S16(4));
  }
}

// A file's comment (field 9) is kept in its open-file record, at most 81 characters of it.
TEST_F(ObjChangeHandlers, AFilesCommentGoesToItsOpenFileRecord) {
  _OFR record;
  // The objects have no open-file record of their own, so the file borrows a local one for the
  // handler to write the comment into.
  Find(13)->ofr = &record;
  const struct {
    std::string text;
    size_t kept;
  } cases[] = {{"Quarterly figures", 17}, {std::string(200, 'c'), 81}, {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    tReqData request = Request(13, 9, -1);
    // The comment travels as a length byte at 6 with the text from 7, so a test text can have at
    // most 255 characters.
    request.bytes[6] = uint8_t(c.text.size());
    std::memcpy(request.bytes + 7, c.text.data(), c.text.size());
    gSent.clear();
    (void)doObjUpdate(request.bytes, kReqObjUpdate);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].Word(0), 0);
    // The stored comment has the same form, length first. For the 200-character text the length
    // byte must read 81 too, not just the text be cut.
    EXPECT_EQ(record.comment[0], c.kept);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.comment + 1), record.comment[0]),
              c.text.substr(0, c.kept));
  }
  // TearDown closes object 13 after the local record has gone out of scope, so the pointer must be
  // taken back here.
  Find(13)->ofr = nullptr;
}

TEST_F(ObjChangeHandlers, TheUnreadMarkWithThePrivilegeGoesToTheItem) {
  // Without bit 9, field 15 answers 1030 in the refusals above. Object 55 is not open, so 1005 can
  // only come from a step after the privilege check.
  privileges_.privFlags = 1u << 9;
  (void)doObjUpdate(Request(55, 15, 0).bytes, kReqObjUpdate);
  ASSERT_EQ(gSent.size(), 1u);
  EXPECT_EQ(gSent[0].Word(0), 1005) << "past the privilege, the item's container is looked up";
}

TEST_F(ObjChangeHandlers, DeleteRefusalsAnswerReply11) {
  struct Case {
    const char* what;
    tReqData request;
    int16_t expected;
    int16_t repliedIndex;
  };
  std::vector<Case> cases;
  // The two requests for object 55 differ in their echo: deleting a part (field 6) replies index
  // -1, while deleting an item (field 1) returns the 3 that was sent.
  cases.push_back({"a part of an object that is not open", Request(55, 6, 3), 1005, -1});
  cases.push_back({"an item of a container that is not open", Request(55, 1, 3), 1005, 3});
  {
    tReqData fork = Request(13, 12, 0);
    // The 32-bit length covers bytes 4 to 7, so the index word holds the low half of -5, 0xFFFB,
    // which reads as -5 again in the reply.
    fork.SetS32(4, -5);  // the length starts at the index word
    cases.push_back({"a fork cut to a negative length", fork, 1020, -5});
  }
  cases.push_back({"an invitation is declined", Request(16, 1, 0), 0, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gSent.clear();
    (void)doObjDelete(c.request.bytes, kReqObjDelete);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].code, kReqObjDelete);
    EXPECT_EQ(gSent[0].Word(0), c.expected);
    EXPECT_EQ(gSent[0].Word(4), c.repliedIndex);
  }
}

TEST_F(ObjChangeHandlers, CopyCheckWeighsFlagsAccessAndPrivilege) {
  // Each refused row differs from a passing one in a single input. For example, flag 0x0002 with
  // access 0x1200 gives 1030, and adding 0x80 to make 0x1280 gives 0.
  struct Case {
    const char* what;
    uint16_t flags;
    uint16_t type;
    uint32_t form;
    uint32_t access;
    bool privilege;
    int expected;
  } cases[] = {
      {"a plain item with the copy access", 0, kObjMessage, 0, 0x1200, true, 0},
      {"without the copy access", 0, kObjMessage, 0, 0x1000, true, 1030},
      {"flags bit 13 needs 0x5200", 0x2000, kObjMessage, 0, 0x1200, true, 1030},
      {"flags bit 13 with 0x5200", 0x2000, kObjMessage, 0, 0x5200, true, 0},
      {"a restricted item without 0x80", 0x0002, kObjMessage, 0, 0x1200, true, 1030},
      {"a restricted item with 0x80", 0x0002, kObjMessage, 0, 0x1280, true, 0},
      {"without the copy privilege", 0, kObjMessage, 0, 0x1200, false, 1030},
      {"a mail-list form", 0, kObjFormDoc, 118, 0x1200, true, 1017},
      {"a gateway form", 0, kObjFormDoc, 126, 0x1200, true, 1017},
      {"another form", 0, kObjFormDoc, 127, 0x1200, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    privileges_.privFlags = c.privilege ? 1u << 21 : 0;
    tItemRec item;
    item.Clear();
    item.SetObjType(c.type);
    item.SetFlags(c.flags);
    item.SetKindWord(c.form);
    // The access word is passed in separately from the container. Folder 10 itself holds every
    // right, so the refusals come from c.access and not from the folder.
    EXPECT_EQ(CheckCopyItem(Find(10), item, c.access), c.expected);
  }
  // Sweeping 0 to 199 also proves that no other form in that range counts. Forms 118 and 126,
  // refused with 1017 above, are among the five, and 127, which may be copied, is not.
  for (uint16_t form = 0; form < 200; ++form) {
    const bool defines = form == 65 || form == 88 || form == 118 || form == 124 || form == 126;
    EXPECT_EQ(FormUsedByOrgDirEntries(form), defines) << form;
  }
}

TEST_F(ObjChangeHandlers, TransferRefusalsAnswerTheirReplies) {
  struct Case {
    const char* what;
    int16_t code;
    uint32_t privFlags;
    tReqData request;
    int16_t expected;
  };
  // Attachments are tested with the upload bit; there is no separate one for them here.
  constexpr uint32_t kDownload = 1u << 12, kUpload = 1u << 6;
  std::vector<Case> cases;
  cases.push_back({"a download without the privilege", kReqDownload, 0, Request(10, 0, 0),
                   1030});
  cases.push_back({"a download of an object that is not open", kReqDownload, kDownload,
                   Request(55, 0, 0), 1005});
  {
    tReqData negative = Request(10, 0, 0);
    negative.SetS16(6, 12);
    negative.SetS32(8, -4096);
    cases.push_back({"a download resumed at a negative offset", kReqDownload, kDownload, negative,
                     1020});
    tReqData upload = {};
    // Uploads and attachments carry the object id at byte 2, not 0, so Request() cannot build
    // them.
    upload.SetS16(2, 10);
    cases.push_back({"an upload without the privilege", kReqUpload, 0, upload, 1030});
    cases.push_back({"an attachment without the privilege", kReqAttach, 0, upload, 1030});
    tReqData attach = {};
    attach.SetS16(2, 55);
    cases.push_back({"an attachment to a message that is not open", kReqAttach, kUpload, attach,
                     1005});
    // push_back stored a copy, so the same request can be reused. Object 12 is open, which takes
    // the check past 1005 to the type refusal, 1014.
    attach.SetS16(2, 12);
    cases.push_back({"an attachment to a history", kReqAttach, kUpload, attach, 1014});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gSent.clear();
    // Set afresh for each case, so that no case inherits the privilege of the one before.
    privileges_.privFlags = c.privFlags;
    const int16_t code = c.code;
    if (code == kReqDownload) (void)doDownload(c.request.bytes, code);
    if (code == kReqUpload) (void)doUpload(c.request.bytes, code);
    if (code == kReqAttach) (void)doAttach(c.request.bytes, code);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].code, code);
    EXPECT_EQ(gSent[0].Word(0), c.expected);
  }
}

// The forks are added before rounding: 512 + 512 is one kilobyte, not two. The largest pair adds
// up to 8589934590 bytes, which rounds up to 8388608 kilobytes; a 32-bit sum would wrap to
// 4294967294 and give about half.
TEST(FileTransfers, QuotaCountsWholeKilobytesRoundedUp) {
  const struct {
    uint32_t data, rez;
    int32_t kilobytes;
  } cases[] = {
      {0, 0, 0},       {1, 0, 1},    {1500, 0, 2},  // 1500 bytes take two kilobytes
      {1024, 0, 1},    {1024, 1, 2}, {512, 512, 1},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 8388608},  // both forks at their largest, no overflow
  };
  for (const auto& c : cases)
    EXPECT_EQ(UploadKilobytes(c.data, c.rez), c.kilobytes) << c.data << "+" << c.rez;
}

TEST(FileTransfers, OlderClientsRequestsAreRewritten) {
  uint8_t original[kQVPRecordSize];
  // The pattern repeats only after 256 bytes, so a block moved to the wrong offset shows up. Bytes
  // 0, 1 and 56 to 63 are not zero in it, so their clearing is really tested.
  for (size_t i = 0; i < sizeof original; ++i) original[i] = uint8_t(i * 7 + 1);
  // Build 1680 and later: as sent.
  uint8_t request[kQVPRecordSize];
  std::memcpy(request, original, sizeof request);
  UploadCoerce(request, 1680);
  EXPECT_EQ(0, std::memcmp(request, original, sizeof request));
  // Build 1650: no restart (the flags word cleared), the rest as sent.
  UploadCoerce(request, 1650);
  EXPECT_EQ(0, request[0] | request[1]);
  EXPECT_EQ(0, std::memcmp(request + 2, original + 2, sizeof request - 2));
  // Build 1600: the file information from 2 moves to 6, the ids come from 52 and 54, the two
  // last values of the information are cleared.
  std::memcpy(request, original, sizeof request);
  UploadCoerce(request, 1600);
  EXPECT_EQ(0, request[0] | request[1]);
  // Bytes 52 to 55 are both the source of the ids and the place where the end of the moved
  // information lands (2 to 51 becomes 6 to 55). A rewrite in place has to take the ids out before
  // moving the information.
  EXPECT_EQ(0, std::memcmp(request + 2, original + 52, 4));
  EXPECT_EQ(0, std::memcmp(request + 6, original + 2, 50));
  for (size_t i = 56; i < 64; ++i) EXPECT_EQ(0, request[i]) << i;
  EXPECT_EQ(0, std::memcmp(request + 64, original + 64, sizeof request - 64));
}

TEST(FileTransfers, ACompleteFileCannotRestart) {
  tOCB* file = nullptr;
  int32_t offset = -1;
  // On this refusal no file object is handed back, so the caller has nothing to close.
  EXPECT_EQ(RestartFile(&file, tOLink{}, 0, &offset), 1065);
  EXPECT_EQ(file, nullptr);
}

}  // namespace
