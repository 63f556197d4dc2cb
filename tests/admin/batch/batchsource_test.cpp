// The level a mailed script starts at, on the delivery tests' post office: full rights only for
// the administrator's own mail written here; a gateway's mail or an item from another site that
// names the administrator as its sender gets none; another sender's mail is not run at all
// while remote administration is off.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "admin/batch/batch.h"
#include "admin/cli/cli.h"
#include "base/mem/zqmem.h"
#include "base/text/zqstring.h"
#include "messaging/delivery/delivertest.h"
#include "messaging/gateways/gwtable.h"
#include "postoffice/server/voltable.h"
#include "store/access/aclrec.h"
#include "store/forms/formproc.h"
#include "store/object/objopen.h"
#include "store/record/storeenv.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/privs/privgroups.h"
#include "zqfile/fork/crezfmt.h"
#include "store/io/objio.h"
#include "store/names/stuffname.h"
#include "messaging/mta/mtaqueue.h"
#include "store/docedit/docedit.h"
#include "store/docs/attach.h"
#include "store/itemops/itemops.h"
#include "poadmin/permforms/direntry.h"
#include "poadmin/permforms/permforms.h"
#include "poadmin/sysprof/sysprof.h"
#include "poadmin/users/users.h"
#include "store/object/objservices.h"
#include "store/getinfo/getinfo.h"
#include "postoffice/server/pohelpers.h"
#include "zqfile/file/zqnative.h"
#include "zqfile/killsteps.h"
#include "tests/admin/batch/batchlines.h"

namespace {

using delivertest::DeliverTest;
using delivertest::Name;

// The remoteAdmin service installed in SetUp reads this flag on each call, so a test can switch
// remote administration on halfway through just by assigning it. SetUp puts it back to false, so
// no test inherits the setting from the one before.
bool gRemoteOn = false;

// Base fixture for the mailed-script tests. DeliverTest supplies the post office with the boxes
// boxA_ and boxB_, and this class adds two batch services: who the administrator is (Alice) and
// whether remote administration is on. Level asks ScriptLevel what a message would be allowed,
// while RunLines skips that decision and runs a script at a level the test chooses.
class BatchSource : public DeliverTest {
 protected:
  // The delivery fixture is set up first, then the batch services go in. The services struct
  // starts from its defaults and gets just these two entries, so a test that needs another
  // service, such as adminLog, has to copy the installed set and add to it.
  void SetUp() override {
    DeliverTest::SetUp();
    gRemoteOn = false;
    tBatchServices services;
    services.adminUserID = []() -> const uint8_t* {
      // A Pascal string: length byte 5, then the name. The literal is split because A is also a
      // hex digit, so a single "\x05Alice" would read \x05A as one escape. The array is static
      // because the lambda returns a pointer to it, which must outlive the call.
      static const uint8_t kAlice[] = "\x05" "Alice";
      return kAlice;
    };
    services.remoteAdmin = [](uint8_t* password) {
      // The length byte is written on both outcomes, so the caller reads a zero-length string and
      // never whatever its buffer held before.
      password[0] = 0;
      return gRemoteOn ? 1 : 0;
    };
    SetBatchServices(services);
  }
  // Undoes the setup in reverse order. Gateways are disposed here for every test, although just
  // one test makes any, so a gateway whose account is Alice's cannot change the level another test
  // sees for her mail.
  void TearDown() override {
    SetBatchServices({});
    DisposeGateways();
    DeliverTest::TearDown();
  }
  // The starting level of a message from the sender (home folder dirID), its origin site
  // changed when not 0.
  int32_t Level(const Name& from, uint32_t originSite = 0, tRemAdminCB* out = nullptr) {
    // Static, so the number goes on rising through all calls in the process and each call works on
    // a document with a name of its own: Script1, Script2 and so on.
    static int count = 0;
    const tOLink link = Document("Script" + std::to_string(++count), from, {Bob()});
    tOLink open = link;
    tOCB* message = nullptr;
    EXPECT_EQ(ObjOpen(&open, &message, 3, 0, 0), 0);
    // The tests expect -1 for a sender who is refused, so a failed open returns -2 and cannot pass
    // for a refusal.
    if (message == nullptr) return -2;
    // The origin site is changed in the open message's header before ScriptLevel looks at it. With
    // 0 the message keeps the site it was made with, which is the case of mail written here.
    if (originSite != 0) message->ofr->Doc()->SetOriginSiteID(originSite);
    auto cb = std::make_unique<tRemAdminCB>();
    const int32_t level = ScriptLevel(cb.get(), message);
    // The control block dies with this call, so the two gateway values a test may want to see are
    // copied out first. Nothing else in *out is touched.
    if (out != nullptr) {
      out->gwVolume = cb->gwVolume;
      out->gwFolder = cb->gwFolder;
    }
    EXPECT_EQ(CloseObj(message, kCloseListNone), 0);
    return level;
  }
  // The numbers 101 and 102 are the client IDs that the directory reports print later, as in [101]
  // for Alice in LIST and (102) for Bob in DIAGNOSEDIR. Changing them here breaks those expected
  // texts.
  Name Alice() const { return {"Alice", 101, 1, boxA_}; }
  Name Bob() const { return {"Bob", 102, 1, boxB_}; }
  // Runs the script at the level on the document (or none) with the base bookmark; what the
  // reply got.
  static std::string RunLines(int32_t level, const std::string& script, tOCB* document = nullptr,
                              const tBMObj& base = tBMObj{}) {
    // Collects the level, document and base in one start record and leaves the run to the
    // batchlines helper. The tests use the returned text as the full reply, so an empty string
    // means that the commands succeeded and printed nothing.
    batchlines::tStart start;
    start.level = level;
    start.document = document;
    start.base = base;
    return batchlines::Run(start, script);
  }
};

// Walks through the sender cases with remote administration first off and then on. StoreSiteID() +
// 7 is simply a site number that differs from this one.
TEST_F(BatchSource, OnlyTheAdministratorsOwnMailGetsFullRights) {
  EXPECT_EQ(Level(Alice()), kLevelFull);
  // The same sender, but the item came from another site.
  EXPECT_EQ(Level(Alice(), StoreSiteID() + 7), -1);
  // Another sender is not run while remote administration is off, and starts at level 0 when on.
  EXPECT_EQ(Level(Bob()), -1);
  // The order matters: the two -1 results above need the flag off. Once it is on, the same two
  // senders, Bob and the Alice from another site, start at kLevelNone. Being named Alice gains
  // that item nothing over Bob's.
  gRemoteOn = true;
  EXPECT_EQ(Level(Bob()), kLevelNone);
  EXPECT_EQ(Level(Alice(), StoreSiteID() + 7), kLevelNone);
}

// A rule's script kept as a document runs like mail from the document's sender, but never with
// the full level: the administrator's own document loses the level-4 commands.
TEST_F(BatchSource, ARuleScriptDocumentNeverGetsTheFullLevel) {
  // The lambda makes a new document on each call, and the counter keeps the names of the mail run
  // and the rule run apart.
  static int count = 0;
  // Runs the same two-line script from a document of Alice's, either as mail or as a rule, and
  // returns the body of the reply she got. With everything but the entry point equal, a difference
  // between the two replies comes from the level each way of running gives.
  const auto run = [&](bool asRule) {
    const tOLink link = Document("RuleScript" + std::to_string(++count), Alice(), {Bob()});
    tOLink open = link;
    tOCB* doc = nullptr;
    EXPECT_EQ(ObjOpen(&open, &doc, 3, 0, 0), 0);
    if (doc == nullptr) return std::string();
    // REPLY makes the run send its output back, and PATHTOFID is the probe. Where the level allows
    // it, the command fails for some other reason than "Invalid command"; where it does not, the
    // reply echoes the line and calls it invalid.
    SetBody(doc, "REPLY\rPATHTOFID Nowhere\r");
    // The box already holds the first run's reply when the second run starts. Comparing the count
    // before and after keeps an old notice from being taken for a new one; the last notice in the
    // list is then the one read.
    const size_t before = Notices(boxA_, tOLink{}).size();
    // EXPECT_EQ can stand unbraced before an else, since the gtest macros are written to keep the
    // else with this if. In the literal below, \x06 needs no split before Script, because S is not
    // a hex digit.
    if (asRule) EXPECT_EQ(ProcessRuleBADocument(doc), 0);
    else ProcessRemCommands(doc, reinterpret_cast<const uint8_t*>("\x06Script"));
    EXPECT_EQ(CloseObj(doc, kCloseListNone), 0);
    const auto notices = Notices(boxA_, tOLink{});
    return notices.size() > before ? notices.back().body : std::string("(no reply)");
  };
  const std::string asMail = run(false);
  // Checked before the search for "Invalid command", which would also come up empty if no reply
  // had been sent at all.
  EXPECT_NE(asMail, "(no reply)");
  EXPECT_EQ(asMail.find("Invalid command"), std::string::npos) << asMail;
  // The rule's reply has to show both the echoed PATHTOFID line and the refusal, so the test
  // proves that the script was run and lost just this command.
  const std::string asRule = run(true);
  EXPECT_NE(asRule.find(">>PATHTOFID Nowhere<<"), std::string::npos) << asRule;
  EXPECT_NE(asRule.find("Invalid command"), std::string::npos) << asRule;
}

// Alice is the administrator and also the account of a registered gateway. Her mail then starts at
// kLevelNone instead of kLevelFull, although its origin site is unchanged, so the gateway match
// outweighs the administrator match. It is run at all even though gRemoteOn is false here.
TEST_F(BatchSource, GatewayMailNamingTheAdministratorGetsNoFullRights) {
  ASSERT_EQ(InitGateways(4), 1);
  tGatewayRec gateway;
  CtoPstrcpy(gateway.name, "Peer");
  // The gateway's account has the mailbox the rebuilt mail names as its sender's.
  gateway.account = DeliverTest::Id(Alice());
  gateway.runState = kGWIdle;
  gateway.peerSite = 42;
  ASSERT_GE(NewGWR(&gateway), 0);
  // Receives the gateway folder that ScriptLevel noted in its control block. It must be Alice's
  // box, which shows that the level came from the gateway match and not from some other refusal.
  tRemAdminCB seen;
  EXPECT_EQ(Level(Alice(), 0, &seen), kLevelNone);
  EXPECT_EQ(seen.gwFolder, boxA_);
}

// Opens a descriptor written as a script would; the result code, the object closed again.
class BatchDescriptor : public BatchSource {
 protected:
  // Builds the least a descriptor needs: a control block whose reply is captured, the base
  // bookmark, and a command-line state on a heap of its own. The text is copied into a writable
  // buffer because OpenObjDesc moves a char cursor through it; anything past 511 characters would
  // be cut off.
  int32_t Open(const std::string& text, int32_t flags, std::string* reply = nullptr) {
    auto cb = std::make_unique<tRemAdminCB>();
    cb->reply.suppressed = 1;
    cb->output = &cb->reply;
    char captured[1024] = {0};
    MsgCapture(&cb->reply, 1, captured, sizeof captured);
    cb->baseMark = base_;
    tCliCB cli;
    const ZQHeap heap = ZQNewHeap(0);
    cliinit(&cli, cb.get(), heap);
    cb->cli = &cli;
    char line[512];
    std::snprintf(line, sizeof line, "%s", text.c_str());
    char* cursor = line;
    tOCB* object = nullptr;
    const int32_t error = OpenObjDesc(cb.get(), &cursor, &object, flags, nullptr);
    if (object != nullptr) {
      // The link has to be copied while the object is still open, because CloseObj gives it up.
      // When nothing was opened, opened_ keeps its earlier value.
      opened_ = object->ofr->link;
      opened_.type = uint16_t(object->objType);  // an access list shares its container's record
      EXPECT_EQ(CloseObj(object, kCloseListNone), 0);
    }
    ZQDisposHeap(heap);
    if (reply != nullptr) *reply = captured;
    return error;
  }
  // The bookmark that FromBase descriptors start from, copied into each run by Open. Left at its
  // default it names no object, and FromBase is then answered with kDescBadBookmark.
  tBMObj base_;
  // The link of the last object that Open really opened. A failed open does not clear it, so tests
  // reset it before a check that an older value could satisfy.
  tOLink opened_;
};

// The first four rows name kinds of object that the two flags rule out, so they are refused with
// the same code whatever their names are. The others are an unknown directory kind, bookmarks that
// were never set, and a user the directory does not know, which gives 1003.
TEST_F(BatchDescriptor, RefusalsComeBeforeAnyObjectIsOpened) {
  struct Case {
    const char* text;
    int32_t flags;
    int32_t error;
  } cases[] = {{"User smith", kDescLinked | kDescNoDirectory, kBatchRefused},
               {"SysProfile", kDescLinked | kDescNoDirectory, kBatchRefused},
               {"Client 101", kDescLinked | kDescNoDirectory, kBatchRefused},
               {"Properties Path X:Y", kDescLinked | kDescNoDirectory, kBatchRefused},
               {"Directory Bogus x", 10, kBatchBadLine},
               {"Previous", 6, kDescBadBookmark},
               {"FromBase Path X", 6, kDescBadBookmark},
               {"Desktop nobody X", 6, 1003}};
  for (const Case& c : cases) EXPECT_EQ(Open(c.text, c.flags), c.error) << c.text;
}

// An unknown user gives 1003 and nothing is made, while for Alice the Search and UserConfig
// objects open with 0 without the test having created them. The link shows that the search object
// lives in her own box, under the name Search.
TEST_F(BatchDescriptor, AUsersOwnObjectsAreMadeWhenMissing) {
  EXPECT_EQ(Open("Resume nobody", 6), 1003);
  EXPECT_EQ(Open("Search Alice", 6), 0);
  EXPECT_EQ(opened_.link.dirID, boxA_);
  EXPECT_EQ(Text(opened_.link.name), "Search");
  EXPECT_EQ(Open("Search Alice", 6), 0);  // the second time it is found
  EXPECT_EQ(Open("UserConfig nobody", 6), 1003);
  EXPECT_EQ(Open("UserConfig Alice", 6), 0);
  EXPECT_EQ(Text(opened_.link.name), "USERCFG");
}

TEST_F(BatchDescriptor, ByFIDAndBookmarkedPaths) {
  EXPECT_EQ(Open("ByFID 1 " + std::to_string(boxA_), 6), 0);
  EXPECT_EQ(opened_.link.dirID, boxA_);
  // A bookmark on the container: the empty path is the container itself; a name it does not
  // hold is not found, and with administration logging the reply says so.
  MakeOLink(opened_.link, kObjConf, &base_.object);
  // Confirms that the bookmark itself is good, so that a failure of the FromBase descriptors below
  // points at their paths.
  EXPECT_EQ(ValidBookMarkedObject(base_), 0);
  opened_ = tOLink{};
  EXPECT_EQ(Open("FromBase Path \"\"", 6), 0);
  EXPECT_EQ(opened_.link.dirID, boxA_);
  // Starts from a copy of the installed services, so the administrator and remote-administration
  // entries stay in place while adminLog is added. Without that entry the not-found lines checked
  // below would not be in the reply.
  tBatchServices services = BatchServices();
  services.adminLog = [] { return 1; };
  SetBatchServices(services);
  std::string reply;
  EXPECT_EQ(Open("FromBase Path Nowhere", 6, &reply), kDescNotFound);
  EXPECT_EQ(reply, "Could not find 'Nowhere'\r");
  // A path is followed name by name and stops at the first one that is not there. For
  // Nowhere:Deeper the reply therefore names Nowhere, and Deeper is never looked for.
  EXPECT_EQ(Open("FromBase Nowhere:Deeper", 6, &reply), kDescNotFound);
  EXPECT_EQ(reply, "Could not find 'Nowhere'\r");
  // The container's access list; a mailbox without a rules folder has no rules to open.
  opened_ = tOLink{};
  // The access list is kept with its container, so the folder ID is the box's own and only the
  // type tells the two apart. That is why opened_ is cleared first and both values are checked.
  EXPECT_EQ(Open("Permissions FromBase Path \"\"", 6), 0);
  EXPECT_EQ(opened_.link.dirID, boxA_);
  EXPECT_EQ(opened_.type, kObjACL);
  EXPECT_EQ(Open("Rules FromBase Path \"\" Rule1", 6), kDescNotFound);
}

TEST_F(BatchDescriptor, LinkPutsAFolderOfOneContainerIntoAnother) {
  // A folder item inside BoxA.
  tOLink boxLink = Link(boxA_, "KRInfo", kObjConf);
  tOCB* box = nullptr;
  ASSERT_EQ(ObjOpen(&boxLink, &box, 3, 0, 0), 0);
  // The folder gets a fixed ID of its own and is created inside the open box. ObjCreate hands back
  // the index of the new item, which the test needs to find that item's record again.
  tOLink subLink = Link(0xD003, "Sub", kObjFolder);
  tOCB* sub = nullptr;
  int32_t index = -1;
  ASSERT_EQ(ObjCreate(&subLink, box, &sub, &index, 0, 0), 0);
  ASSERT_EQ(CloseObj(sub, kCloseListNone), 0);
  tItemRec item;
  ASSERT_EQ(ReadItem(*box->ofr, uint32_t(index), &item), 0);
  // Item field 8010 is the name by which paths find an item. It is set by hand here, so that
  // FromBase Path Sub has something to match.
  ASSERT_EQ(SetItemDataStr(&item, 8010, reinterpret_cast<const uint8_t*>("\x03" "Sub")), 0);
  ASSERT_EQ(WriteItem(*box->ofr, uint32_t(index), &item), 0);
  // The dirty bit is set before the close, so that the item record changed above is stored with
  // the box.
  box->ofr->dirty |= 1;
  ASSERT_EQ(CloseObj(box, kCloseListNone), 0);
  MakeOLink(boxLink.link, kObjConf, &base_.object);
  VolTable.entries[0].state |= kVolApprovedLimited;  // the volume is open to subscriptions
  // Three LINK lines, of which two must fail: the one without a user name gives 1003 and the
  // unsupported target gives 1017. The third puts Sub into Bob's box and prints nothing, so its
  // success is read from the box and not from the reply.
  const std::string captured =
      RunLines(kLevelAdmin,
               "LINK User\rLINK Model Group X\rLINK Special ByFID 1 " + std::to_string(boxB_) +
                   " FromBase Path Sub +P\r",
               nullptr, base_);
  EXPECT_EQ(captured, "Link failed. Error = 1003\rLink failed. Error = 1017\r");
  bool linked = false;
  // Compares whole links with the one in the item read earlier. That item is a copy held here, so
  // it is still usable after the box was closed.
  for (const tDiskLink& link : Links(boxB_)) linked |= link == item.Link();
  EXPECT_TRUE(linked);
}

// Makes a container that no other container lists, finds out where its files lie, and has
// PATHTOFID put it into Alice's box by its native path. The box's links must then hold the lost
// folder's ID.
TEST_F(BatchDescriptor, PathToFIDRecoversAnUnlistedContainer) {
  // A folder whose files exist but which no container lists.
  const int32_t lost = NewContainer("Lost", kObjFolder);
  tOLink lostLink = Link(lost, "KRInfo", kObjFolder);
  tOCB* box = nullptr;
  ASSERT_EQ(ObjOpen(&lostLink, &box, 3, 0, 0), 0);
  std::string folder = Native(box->ofr);
  ASSERT_EQ(CloseObj(box, kCloseListNone), 0);
  // Native gives the path of the container's own file, and PATHTOFID wants the folder around it,
  // so the last path component is cut off.
  folder = folder.substr(0, folder.rfind('/'));
  const std::string target = "ByFID 1 " + std::to_string(boxA_);
  // The first line succeeds and prints nothing. The second names an unknown type and gives 1017;
  // the third names a file that does not exist and gives 1081. The paths are quoted, so a blank in
  // the test's directory would not split them.
  const std::string captured =
      RunLines(kLevelFull, "PATHTOFID Folder " + target + " \"" + folder + "\"\r" +
                               "PATHTOFID Bogus " + target + " x\r" + "PATHTOFID Document " +
                               target + " \"" + folder + "/Nothing\"\r");
  EXPECT_EQ(captured, "Recover failed. Error = 1017\rRecover failed. Error = 1081\r");
  bool recovered = false;
  for (const tDiskLink& link : Links(boxA_)) recovered |= link.dirID == lost;
  EXPECT_TRUE(recovered);
}

// Four conditions, two of them true. BoxA exists and folder 7777777 does not, so "there" and
// "gone" are written. Missing is false for BoxA, and a word that is neither Exists nor Missing
// counts as false as well, without an error line in the reply.
TEST_F(BatchDescriptor, ConditionsOnAnObjectsExistence) {
  const std::string box = std::to_string(boxA_);
  const std::string captured =
      RunLines(kLevelScript, "IF Object ByFID 1 " + box + " Exists\rWRITE there\rENDIF\r"
                             "IF Object ByFID 1 " + box + " Missing\rWRITE wrong\rENDIF\r"
                             "IF Object ByFID 1 7777777 Missing\rWRITE gone\rENDIF\r"
                             "IF Object ByFID 1 " + box + " Whatever\rWRITE wrong\rENDIF\r");
  EXPECT_EQ(captured, "there\rgone\r");
}

// A script run on a message whose form holds field 5000 at indexes 0 to 2.
class BatchFields : public BatchSource {
 protected:
  // Stores the values as field 5000, the first at index 0, then runs the script at the script
  // level with that message as its document. The fields are in place before the first line is
  // read.
  std::string RunOn(const std::vector<std::string>& values, const std::string& script) {
    const tOLink link = Document("Fields", Alice(), {Bob()});
    tOLink open = link;
    tOCB* message = nullptr;
    EXPECT_EQ(ObjOpen(&open, &message, 3, 0, 0), 0);
    if (message == nullptr) return "";
    for (size_t i = 0; i < values.size(); ++i) {
      // A stored text value is two zero bytes, a length byte and the characters: "red" becomes 00
      // 00 03 r e d, six bytes in all. With a single length byte, a value can have at most 255
      // characters.
      std::string value(2, '\0');
      value += char(values[i].size());
      value += values[i];
      EXPECT_EQ(PutFormRec(message, 5000, int32_t(i), value.data(), int32_t(value.size())), 0);
    }
    const std::string captured = RunLines(kLevelScript, script, message);
    EXPECT_EQ(CloseObj(message, kCloseListNone), 0);
    return captured;
  }
};

// Three stored values give three passes over the lines before REPEAT. The index -1 in #5000.-1
// stands for the value of the current pass, and a substituted value arrives in quotes. The line
// after REPEAT is not part of the loop and runs once.
TEST_F(BatchFields, RepeatRunsTheLinesBeforeItOncePerStoredValue) {
  EXPECT_EQ(RunOn({"red", "green", "blue"},
                  "ENABLEFIELDSUBSTITUTION\rWRITE pass #5000.-1\rREPEAT Field 5000\r"
                  "WRITE after\r"),
            "pass \"red\"\rpass \"green\"\rpass \"blue\"\rafter\r");
}

// Field 5000.1 holds 9 and field 5000, which means index 0, holds 7, so the comparison is true;
// index 5 was never stored. Two values make two passes of three lines each, and after the loop
// Repeat still holds the last value, 9. That gives the seven lines expected.
TEST_F(BatchFields, ConditionsOnFieldsAndTheRepeatValue) {
  EXPECT_EQ(RunOn({"7", "9"},
                  "IF Field 5000.1 > Field 5000\rWRITE bigger\rENDIF\r"
                  "IF Field 5000.5 Missing\rWRITE no fifth\rENDIF\r"
                  "IF Field 5000 Exists\rWRITE first\rENDIF\r"
                  "REPEAT Field 5000\r"
                  "IF Repeat Equals 9\rWRITE last is nine\rENDIF\r"),
            "bigger\rno fifth\rfirst\rbigger\rno fifth\rfirst\rlast is nine\r");
}

// Runs a rule script on an open message and looks for its reply in the box of the sender, Alice.
// The link count shows that exactly one item arrived, and the body shows that the field stored on
// the message was seen by the script.
TEST_F(BatchFields, ARuleScriptWorksOnACopyOfTheMessagesFieldsAndRepliesToItsSender) {
  const tOLink link = Document("Ruled", Alice(), {Bob()});
  tOLink open = link;
  tOCB* message = nullptr;
  ASSERT_EQ(ObjOpen(&open, &message, 3, 0, 0), 0);
  // The stored form of a text value: two zero bytes, the length 4, then the four letters.
  const std::string value = std::string(2, '\0') + char(4) + "blue";
  ASSERT_EQ(PutFormRec(message, 5000, 0, value.data(), int32_t(value.size())), 0);
  const size_t before = Links(boxA_).size();
  EXPECT_EQ(ProcessRuleBAScript(message, "REPLY\rENABLEFIELDSUBSTITUTION\rWRITE colour #5000\r"),
            0);
  EXPECT_EQ(CloseObj(message, kCloseListNone), 0);
  // The reply went to the message's sender, with the field's value from the copy.
  EXPECT_EQ(Links(boxA_).size(), before + 1);
  bool found = false;
  for (const auto& notice : Notices(boxA_, tOLink{})) {
    if (notice.body.find("colour \"blue\"\r") == std::string::npos) continue;
    found = true;
    EXPECT_EQ(notice.from, "Batch Admin");
  }
  EXPECT_TRUE(found);
}

// The stored values try to end their token, start a new line and act as a command. Index 1, used
// as a whole line, stays one unknown command, and the echo shows the field reference, not its
// value. Index 0 is written with the quote and the line end as backslash escapes, so PW never
// begins a line.
TEST_F(BatchFields, AFieldValueHoldingAQuoteALineEndAndACommandStaysOneToken) {
  const std::string out = RunOn({"x\" +C\rPW secret", "WRITE +C +T evil"},
                                "ENABLEFIELDSUBSTITUTION\r#5000.1\rWRITE got #5000\r");
  EXPECT_NE(out.find(">>#5000.1<<\r   Invalid command"), std::string::npos) << out;
  EXPECT_NE(out.find("got \"x\\\" +C\\rPW secret\"\r"), std::string::npos) << out;
}

// Object commands on BoxA, which the base bookmark names.
class BatchObjects : public BatchSource {
 protected:
  void SetUp() override {
    BatchSource::SetUp();
    // Binds base_ to Alice's box, so FromBase Path "" means the box itself and FromBase Path X the
    // item X in it.
    MakeOLink(Link(boxA_, "KRInfo", kObjConf).link, kObjConf, &base_.object);
  }
  std::string Run(int32_t level, const std::string& script) {
    // The flag is a global that FEEDBACK lines change, so it is set again for each run.
    RemAdminLogFeedback = 1;  // as at the start of every run
    return RunLines(level, script, nullptr, base_);
  }
  // The names of BoxA's live items.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    tOLink link = Link(boxA_, "KRInfo", kObjConf);
    tOCB* box = nullptr;
    EXPECT_EQ(ObjOpen(&link, &box, 3, 0, 0), 0);
    if (box == nullptr) return names;
    // The header is copied, so the loop's limits do not depend on the box's data staying where it
    // is while items are read. Folders and documents share one index range, which is why the two
    // counts are added.
    const tDirHeader header = *box->ofr->Dir();
    for (uint32_t i = 0; i < uint32_t(header.FolderCount()) + header.DocCount(); ++i) {
      tItemRec item;
      // An item that cannot be read, or that has one of the flag bits in 0x11 set, does not count
      // as live and is left out of the names.
      if (ReadItem(*box->ofr, i, &item) != 0 || (item.Flags() & 0x11) != 0) continue;
      uint8_t name[64];
      names.push_back(Text(GetItemDataStr(item, 8010, name, 63)));
    }
    EXPECT_EQ(CloseObj(box, kCloseListNone), 0);
    return names;
  }
  tBMObj base_;
};

// Seven NEW lines, three items made. The second Plans is refused with 1080, the third fails in the
// same way but +Q keeps it silent, and -U allows the duplicate. File and User are not made here
// and give 1017. The bracket in an error shows the word standing in the type's place, so it reads
// 0 when no type was given.
TEST_F(BatchObjects, NewCreatesAFolderByDefaultAndRefusesWhatItDoesNotMake) {
  const std::string out = Run(kLevelAdmin,
                              "NEW FromBase Path \"\" Plans \"Next year\" 0 -1 -1\r"
                              "NEW FromBase Path \"\" Plans \"again\" 0 -1 -1\r"
                              "NEW FromBase Path \"\" Plans \"quiet\" 0 -1 -1 +Q\r"
                              "NEW FromBase Path \"\" Plans \"second\" 0 -1 -1 -U\r"
                              "NEW FromBase Path \"\" Disk \"x\" File 0 -1 -1\r"
                              "NEW FromBase Path \"\" Who \"x\" User 0 -1 -1\r"
                              "NEW FromBase Path \"\" Note \"a \\\"quoted\\\" line\" Message 0 -1 -1 0 0 +P\r");
  EXPECT_EQ(out,
            "New: Error 1080 creating \"Plans\" (0 ).\r"
            "New: Error 1017 creating \"Disk\" (File ).\r"
            "New: Error 1017 creating \"Who\" (User ).\r");
  EXPECT_EQ(Names(), (std::vector<std::string>{"Plans", "Plans", "Note"}));
  // The folder's type and the message's subject and protection.
  tOLink link = Link(boxA_, "KRInfo", kObjConf);
  tOCB* box = nullptr;
  ASSERT_EQ(ObjOpen(&link, &box, 3, 0, 0), 0);
  tItemRec first, note;
  ASSERT_EQ(ReadItem(*box->ofr, 0, &first), 0);
  // Index 2 is the message, after the two folders named Plans. Flag bit 0x0004 is what +P sets,
  // and item field 9 is the subject, stored with its escaped quotes turned back into plain ones.
  ASSERT_EQ(ReadItem(*box->ofr, 2, &note), 0);
  EXPECT_EQ(first.ObjType(), kObjFolder);
  EXPECT_EQ(note.ObjType(), kObjMessage);
  EXPECT_NE(note.Flags() & 0x0004, 0);
  uint8_t subject[100];
  EXPECT_EQ(Text(GetItemDataStr(note, 9, subject, 81)), "a \"quoted\" line");
  EXPECT_EQ(CloseObj(box, kCloseListNone), 0);
}

// A protected item resists REMOVE with error 1030, and with +Q it resists silently; only -P
// removes it. The error texts quote the whole rest of the command line. At the end both items are
// gone, which also proves that the rename took effect, since Dropped could be removed by its new
// name.
TEST_F(BatchObjects, RemoveRenameAndTheProtectedItem) {
  const std::string out = Run(kLevelAdmin,
                              "NEW FromBase Path \"\" Keep \"\" Message 0 -1 -1 0 0 +P\r"
                              "NEW FromBase Path \"\" Drop \"\" 0 -1 -1\r"
                              "REMOVE FromBase Path Keep\r"
                              "REMOVE FromBase Path Keep +Q\r"
                              "RENAME FromBase Path Drop Dropped\r"
                              "RENAME FromBase Path Nothing Other\r"
                              "REMOVE FromBase Path Dropped\r"
                              "REMOVE FromBase Path Keep -P\r");
  EXPECT_EQ(out,
            "Remove 'FromBase Path Keep' failed. Error = 1030\r"
            "Rename 'FromBase Path Nothing Other' failed. Error = 1081\r");
  EXPECT_TRUE(Names().empty());
}

// If the failed NEW left the bookmark on the item made before it, RENAME Previous would rename
// First. Instead Previous names nothing, the rename gives 1015 and First keeps its name.
TEST_F(BatchObjects, AFailedNewLeavesNoPreviousObject) {
  const std::string out = Run(kLevelAdmin,
                              "NEW FromBase Path \"\" First \"\" 0 -1 -1\r"
                              "NEW FromBase Path \"\" Second \"\" File 0 -1 -1\r"
                              "RENAME Previous Changed\r");
  EXPECT_NE(out.find("Rename 'Previous Changed' failed. Error = 1015"), std::string::npos) << out;
  EXPECT_EQ(Names(), std::vector<std::string>{"First"});
}

// Without options DIR prints the summary alone. With +L+B it lists the items first: the folder on
// a B line with index 0, the message on an L line with index 1, each with its name and subject.
TEST_F(BatchObjects, DirListsTheItemsAndSumsUp) {
  const std::string out = Run(kLevelAdmin,
                              "NEW FromBase Path \"\" Folder1 \"sub\" 0 -1 -1\r"
                              "NEW FromBase Path \"\" Letter \"hi\" Message 0 -1 -1\r"
                              "DIR FromBase Path \"\"\r"
                              "DIR FromBase Path \"\" +L+B\r");
  EXPECT_NE(out.find("Contents of: FromBase Path \"\"\rSummary:\r\tFiles: 1 \tSize: 0 kb"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\r\t[B:0] \"Folder1\" \"sub\"\r\t[L:1] \"Letter\" \"hi\"\rSummary:"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\tFolders: 1 \tLast folder modified on: "), std::string::npos) << out;
}

TEST_F(BatchObjects, SnapshotWritesFieldsAsPutLines) {
  const std::string out = Run(kLevelAdmin, "SNAPSHOT ByFID 1 " + std::to_string(boxA_) + "\r"
                                           "SNAPSHOT FromBase Path Missing\r");
  // rfind with position 0 can match only at the very start, so this checks that the reply begins
  // with the Put line.
  EXPECT_EQ(out.rfind("\rPut \"\"  900 ", 0), 0u) << out;
  EXPECT_NE(out.find(" 901 "), std::string::npos) << out;
  EXPECT_NE(out.find(">>FromBase Path Missing<<\r   Error: 1081"), std::string::npos) << out;
}

// COMPILE on a box without rules prints nothing. NEW with +X then creates Rule1, and the box's own
// names show a folder Rules and no Rule1, so the document was not put directly into the box.
// COMPILE is silent there too.
TEST_F(BatchObjects, CompileNeedsAConferenceWithARulesFolder) {
  const std::string out = Run(kLevelAdmin,
                              "COMPILE FromBase Path \"\"\r"
                              "NEW FromBase Path \"\" Rule1 \"\" Document 0 -1 -1 +X\r"
                              "COMPILE FromBase Path \"\"\r");
  EXPECT_EQ(out, "") << out;
  EXPECT_EQ(Names(), std::vector<std::string>{"Rules"});
}

// The export folder's native path, and a file of it.
std::string ExportPath(const std::string& leaf = "") {
  // DirIDtoPath fills a Pascal string, so path[0] is the length and the text starts at path + 1;
  // 255 is the most one length byte can describe. The folder name's literal is split because E
  // would otherwise belong to the hex escape.
  uint8_t path[256] = {0};
  DirIDtoPath(gServerVRef, gServerDirID, reinterpret_cast<const uint8_t*>("\x06" "Export"), path,
              255);
  std::string native(reinterpret_cast<const char*>(path + 1), path[0]);
  char posix[1024] = {0};
  // A result of 0 means that the conversion worked. Otherwise the native form is kept as it is.
  if (ZQNativePathToPosix(native.c_str(), posix, int32_t(sizeof posix)) == 0) native = posix;
  return leaf.empty() ? native : native + "/" + leaf;
}

std::string FileText(const std::string& path) {
  // Opened in binary mode, so carriage returns and line feeds arrive as they were written. A file
  // that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class BatchSaveAs : public BatchObjects {
 protected:
  // BoxA's message "Note" with the body.
  void Note(const std::string& body) {
    // Creates the note only when the box is empty and afterwards takes item 0 as the note. A test
    // that puts other items into the box must therefore call this first. The helper uses ASSERT,
    // which leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    if (Names().empty()) ASSERT_EQ(Run(kLevelAdmin, "NEW FromBase Path \"\" Note \"\" Message 0 -1 -1\r"), "");
    tOLink link = Link(boxA_, "KRInfo", kObjConf);
    tOCB* box = nullptr;
    ASSERT_EQ(ObjOpen(&link, &box, 3, 0, 0), 0);
    tItemRec item;
    ASSERT_EQ(ReadItem(*box->ofr, 0, &item), 0);
    tOLink noteLink;
    MakeOLink(item.Link(), item.ObjType(), &noteLink);
    ASSERT_EQ(CloseObj(box, kCloseListNone), 0);
    tOCB* note = nullptr;
    ASSERT_EQ(ObjOpen(&noteLink, &note, 3, 0, 0), 0);
    // Removes the old body first, so a second call replaces the text and does not add to it.
    ASSERT_EQ(DeleteObjData(note, kPartBody), 0);
    // A request record has a fixed size, so the body goes in by pieces of at most 500 bytes. The
    // record takes the part number at byte 2, the position at 6, the length at 10 and the text
    // from 12, with the numbers low byte first. A body of 790 bytes is sent as 500 bytes at
    // position 0 and 290 at 500.
    for (size_t at = 0; at < body.size(); at += 500) {
      const std::string piece = body.substr(at, 500);
      std::vector<uint8_t> request(kReplyRecordSize, 0);
      ZQPutLE16(request.data() + 2, uint16_t(kPartBody));
      ZQPutLE32(request.data() + 6, uint32_t(at));
      ZQPutLE16(request.data() + 10, uint16_t(piece.size()));
      std::memcpy(request.data() + 12, piece.data(), piece.size());
      ASSERT_EQ(InsertDoc(request.data(), note), 0);
    }
    note->ofr->dirty |= 1;
    ASSERT_EQ(CloseObj(note, kCloseListNone), 0);
  }
};

TEST_F(BatchSaveAs, TheBodyIsWrittenWholeIntoTheExportFolder) {
  std::string longBody;
  // Ten lines of 19 bytes and thirty of 20 make 790 bytes. That is more than one insert request
  // carries and more than the 255 bytes a Pascal string can hold, so a limit of either kind would
  // show as a cut or broken file.
  for (int i = 0; i < 40; ++i) longBody += "line " + std::to_string(i) + " of the body\r";
  ASSERT_NO_FATAL_FAILURE(Note(longBody));
  EXPECT_EQ(Run(kLevelAdmin, "SAVEAS FromBase Path Note note.txt\r"), "");
  EXPECT_EQ(FileText(ExportPath("note.txt")), longBody);
  struct stat info {};
  ASSERT_EQ(stat(ExportPath("note.txt").c_str(), &info), 0);
  // The file must carry no permission bits for the group or for others.
  EXPECT_EQ(info.st_mode & 077, 0u);
  // A shorter body over the longer file leaves no tail of it.
  ASSERT_NO_FATAL_FAILURE(Note("short\r"));
  EXPECT_EQ(Run(kLevelAdmin, "SAVEAS FromBase Path Note note.txt\r"), "");
  EXPECT_EQ(FileText(ExportPath("note.txt")), "short\r");
  // +N: every carriage-return-ended line becomes a line of its own, also past 255 bytes.
  ASSERT_NO_FATAL_FAILURE(Note(longBody));
  EXPECT_EQ(Run(kLevelAdmin, "SAVEAS FromBase Path Note lines.txt +N\r"), "");
  std::string lines = longBody;
  for (char& c : lines) c = c == '\r' ? '\n' : c;
  EXPECT_EQ(FileText(ExportPath("lines.txt")), lines);
}

// Covers parent steps, absolute paths, separators of each kind, the bare parent name and one
// refused ending. Every one must give 1017 as the whole reply. The backslash name is written with
// two backslashes in the script, because a quoted token treats the backslash as its escape
// character.
TEST_F(BatchSaveAs, NamesThatWouldLeaveTheExportFolderAreRefused) {
  ASSERT_NO_FATAL_FAILURE(Note("secret\r"));
  for (const char* name : {"../x", "/etc/x", "a/b", "..\\\\x", "Batch:X.BA", "..", "x.$RZ"}) {
    const std::string out =
        Run(kLevelAdmin, std::string("SAVEAS FromBase Path Note \"") + name + "\"\r");
    EXPECT_EQ(out, "SaveAs ERROR: 1017") << name;
  }
  // The reply alone would not show a file that was written before the error came, so the places
  // outside the folder are looked at as well.
  EXPECT_FALSE(std::filesystem::exists(ExportPath() + "/../x"));
  EXPECT_FALSE(std::filesystem::exists(ExportPath() + "/../Batch"));
  // Ordinary names must still pass: a blank is fine, and Batch is refused above because of its
  // colon and what follows it, not because of the word.
  for (const char* name : {"ok.txt", "a b.txt", "Batch"}) EXPECT_TRUE(ExportFileNameAllowed(name)) << name;
}

// The first function puts the old file back, the second is the write that gets interrupted, and
// the third judges what is on disk. The old text has 3000 bytes and the new one 12, so a
// half-written or mixed file differs from both.
TEST_F(BatchSaveAs, AWriteKilledAtAnyStepLeavesTheOldOrTheNewFile) {
  const std::string old(3000, 'o');
  const std::string fresh = "new contents";
  ASSERT_EQ(WriteExportFile("k.txt", old.data(), int32_t(old.size())), 0);
  killsteps::KillAtEachWriteStep(
      [&] { ASSERT_EQ(WriteExportFile("k.txt", old.data(), int32_t(old.size())), 0); },
      [&] { return int(WriteExportFile("k.txt", fresh.data(), int32_t(fresh.size()))); },
      [&](bool finished) {
        // A file that has vanished reads as an empty string, which matches neither text, so losing
        // the file fails the check too.
        const std::string now = FileText(ExportPath("k.txt"));
        if (finished) {
          EXPECT_EQ(now, fresh);
        } else {
          // The size printed on failure tells a torn file from a missing one.
          EXPECT_TRUE(now == old || now == fresh) << now.size();
        }
      });
}

// Without display options the listing is made of ADD commands. With +U+L it becomes a readable
// summary with the client ID in brackets. The number after the star says how many group names
// follow; for 2 Nobody Else the command stops at the first unknown group, so Else is not
// mentioned.
TEST_F(BatchObjects, ListWritesAddLinesThatRunAgain) {
  const std::string plain = Run(kLevelAdmin, "LIST *\r");
  EXPECT_NE(plain.find("ADD network \"Alice\" \"\" \"\" \"Alice\"\r"), std::string::npos) << plain;
  EXPECT_NE(plain.find("ADD network \"Bob\" \"\" \"\" \"Bob\"\r"), std::string::npos) << plain;
  const std::string summary = Run(kLevelAdmin, "LIST * +U+L\r");
  EXPECT_NE(summary.find("[Network User]   [101]   \"Alice\" \"\" \"\" \"Alice\"\r"),
            std::string::npos)
      << summary;
  // A mode option alone lists no kind.
  EXPECT_EQ(Run(kLevelAdmin, "LIST * +X\r"), "");
  EXPECT_EQ(Run(kLevelAdmin, "LIST * 2 Nobody Else\r"),
            "List: Error 1081 including group Nobody\r** Error listing directory: 1081\r");
}

// EXPORT run from a message of Alice's on BoxA's tree; the script comes back to Alice.
class BatchExport : public BatchSaveAs {
 protected:
  // The line run from a message of Alice's; the script that came back, its attachments' count
  // and (when asked) the link of the message that carries it.
  std::string Export(const std::string& line, std::string* script, int32_t* attachments,
                     tOLink* carrier = nullptr) {
    // Creates a message from Alice and runs the line as if she had mailed it. A run through
    // RunLines would not do, because EXPORT refuses to work without a script message.
    const tOLink link = Document("Carrier", Alice(), {Bob()});
    tOLink open = link;
    tOCB* message = nullptr;
    EXPECT_EQ(ObjOpen(&open, &message, 3, 0, 0), 0);
    if (message == nullptr) return "";
    RemAdminLogFeedback = 1;
    auto cb = std::make_unique<tRemAdminCB>();
    cb->level = kLevelScript;
    // Setting the script message and its sender is what makes this a mailed run. The reply is then
    // prepared from the same message, so it is addressed to Alice.
    cb->script = message;
    cb->baseMark = base_;
    GetClassicNameID(*message->ofr->Doc(), &cb->sender);
    PrepareReplyMessage(cb.get(), message, message->ofr->Doc()->Subject(), StoreCharset(), 0, 0);
    std::string captured(8192, '\0');
    // Capturing starts after the reply has been prepared, because it attaches to that reply
    // message.
    MsgCapture(&cb->reply, 1, captured.data(), int32_t(captured.size()));
    const ZQHeap heap = ZQNewHeap(0);
    tCliCB cli;
    PrepareRun(cb.get(), &cli, heap, 1);
    (void)RunScriptText(cb.get(), line.data(), int32_t(line.size()), true);
    DestroyMsg(&cb->reply);
    cb->variables = FreeLocalVariables(cb->variables);
    ZQDisposHeap(heap);
    EXPECT_EQ(CloseObj(message, kCloseListNone), 0);
    // The exported script travels as mail, so the queue has to be delivered before the script can
    // be looked for in Alice's box. The script message is closed by then.
    DeliverMail(kMTAHintAll);
    *attachments = -1;
    *script = batchlines::ImportScriptIn(Links(boxA_), carrier, attachments);
    // The buffer was made 8192 bytes long for the capture; this cuts it at the first zero byte, so
    // searches and comparisons see the text alone.
    captured.resize(std::strlen(captured.c_str()));
    return captured;
  }
};

TEST_F(BatchExport, OnlyFromAMessage) {
  EXPECT_EQ(Run(kLevelScript, "EXPORT FromBase Path \"\"\r"),
            "EXPORT is only supported from a message format.\r");
}

// Exports a box that holds a message whose name contains a quote, an option and a line end
// followed by a command. In the script that name must stay one token, with no line starting with
// PW.
TEST_F(BatchExport, AStoredQuoteAndLineEndStayData) {
  ASSERT_NO_FATAL_FAILURE(Note("the body\r"));
  ASSERT_EQ(Run(kLevelAdmin, "NEW FromBase Path \"\" Sub \"sub\" 0 -1 -1\r"
                             "NEW FromBase Path \"\" \"x\\\" +C\\rPW secret\" \"\" Message 0 -1 -1\r"),
            "");
  std::string script;
  int32_t attachments = 0;
  const std::string reply = Export("EXPORT FromBase Path \"\" +R+N+H\r", &script, &attachments);
  EXPECT_NE(reply.find("EXPORT message sent to"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("Error"), std::string::npos) << reply;
  ASSERT_FALSE(script.empty()) << reply;
  EXPECT_NE(script.find("\r\rSetBase <ObjDesc>\r"), std::string::npos) << script;
  // The name holding a quote and a line end is one escaped token of the NEW line.
  EXPECT_NE(script.find("New Relative \"\" \"x\\\" +C\\rPW secret\" \"\" Message "),
            std::string::npos) << script;
  EXPECT_EQ(script.find("\rPW secret"), std::string::npos) << script;
  // The note's body is not written into the script text but refers to an attached stream, Attach1,
  // which is also why at least one attachment is expected below.
  EXPECT_NE(script.find("Put Previous 6 Attach1 +FS"), std::string::npos) << script;
  // The box's conference, opened without a parent, is not recreated by +N (its name is not
  // known): no nameless permissions line. A conference with a parent carries them (the round
  // trip below).
  EXPECT_EQ(script.find("\rPut Permissions Relative \"\""), std::string::npos) << script;
  EXPECT_NE(script.find("New Relative \"\" \"Sub\" \"sub\" Folder "), std::string::npos) << script;
  EXPECT_GE(attachments, 1);
}

// The words after the descriptor are the target, the password to use there and the base path for
// the import. The password has to reach the script's login line, and nowhere else may it be
// readable. An unknown target is reported, but the script still comes back to the sender.
TEST_F(BatchExport, TheImportPasswordIsMaskedInTheEchoAndTheReply) {
  ASSERT_NO_FATAL_FAILURE(Note("body\r"));
  std::string script;
  int32_t attachments = 0;
  const std::string reply =
      Export("EXPORT FromBase Path \"\" Nobody hush9pass Path Inbox +B\r", &script, &attachments);
  EXPECT_EQ(reply.find("hush9pass"), std::string::npos) << reply;
  EXPECT_NE(reply.find("EXPORT target \"Nobody\" not found."), std::string::npos) << reply;
  ASSERT_FALSE(script.empty()) << reply;
  // The script's own first line logs in at the target; the echoed command shows no password.
  EXPECT_EQ(script.rfind("PW hush9pass\rREPLY\r", 0), 0u) << script;
  // In the echoed command the password, nine characters long, is replaced by nine asterisks, while
  // the words around it stay readable.
  EXPECT_NE(script.find("WRITE EXPORT FromBase Path \"\" Nobody ********* Path Inbox"),
            std::string::npos) << script;
  // With a base path on the command line the script sets that base and does not leave <ObjDesc> to
  // be filled in.
  EXPECT_NE(script.find("SetBase Path Inbox\r"), std::string::npos) << script;
}

// A resource file in the resource-fork layout, written here from the layout alone: header, data
// area at 256, map with its type list (28 bytes into the map), reference entries and names.
struct Rez {
  // Must be exactly four characters: it is copied as it is into an eight-byte type entry, and any
  // other length would shift all that follows.
  std::string type;
  int16_t id;
  std::string name;
  std::string data;
};
// Collects data, reference entries and names first, because the offsets in the map are known only
// once their sizes are. For the three resources of the UPDATE test the data takes 21 bytes, so the
// map starts at 256 + 21 = 277. It is 28 + 54 + 9 = 91 bytes long, and the file ends at 368.
std::string RezFile(const std::vector<Rez>& rezzes) {
  // Numbers in this layout are stored high byte first, whatever the machine's own order is.
  const auto be16 = [](std::string* s, uint32_t v) { *s += char(v >> 8); *s += char(v); };
  const auto be32 = [&](std::string* s, uint32_t v) { be16(s, v >> 16); be16(s, v & 0xFFFF); };
  std::vector<std::string> types;
  // Each type is listed once, in order of first appearance. The loop after it collects a type's
  // references together, even when the input mixes the types.
  for (const Rez& r : rezzes)
    if (std::find(types.begin(), types.end(), r.type) == types.end()) types.push_back(r.type);
  std::string data, refs, names;
  std::vector<std::string> typeRefs(types.size());
  for (size_t t = 0; t < types.size(); ++t) {
    for (const Rez& r : rezzes) {
      if (r.type != types[t]) continue;
      std::string ref;
      be16(&ref, uint16_t(r.id));
      // A nameless resource gets 0xFFFF instead of an offset. A named one gets the position of its
      // length byte within the name list: 0 for "old", and 4 for "keep", since "old" takes four
      // bytes.
      if (r.name.empty()) {
        be16(&ref, 0xFFFF);
      } else {
        be16(&ref, uint16_t(names.size()));
        names += char(r.name.size());
        names += r.name;
      }
      // The offset points at the four-byte length before the resource's data and is stored in
      // three bytes after an attribute byte. "aaa" lies at 0, "bbb" at 7 and "ccc" at 14. With the
      // ID, the name offset and four reserved bytes, an entry comes to 12 bytes.
      const uint32_t offset = uint32_t(data.size());
      ref += char(0);
      ref += char(offset >> 16);
      ref += char(offset >> 8);
      ref += char(offset);
      be32(&ref, 0);
      be32(&data, uint32_t(r.data.size()));
      data += r.data;
      typeRefs[t] += ref;
    }
  }
  std::string typeList;
  // Counts in the map are stored less one, for the types here and for each type's references
  // below: two TEXT resources are written as 1.
  be16(&typeList, uint16_t(types.size() - 1));
  // Reference lists start after the count and the eight-byte type entries, measured from the start
  // of the type list. With two types the first list is at 2 + 16 = 18, and after two entries of 12
  // bytes the next one is at 42.
  uint32_t refAt = 2 + 8 * uint32_t(types.size());
  for (size_t t = 0; t < types.size(); ++t) {
    typeList += types[t];
    be16(&typeList, uint16_t(typeRefs[t].size() / 12 - 1));
    be16(&typeList, uint16_t(refAt));
    refAt += uint32_t(typeRefs[t].size());
  }
  for (const std::string& r : typeRefs) typeList += r;
  const uint32_t mapOffset = 256 + uint32_t(data.size());
  const uint32_t mapLength = 28 + uint32_t(typeList.size() + names.size());
  std::string header;
  be32(&header, 256);
  be32(&header, mapOffset);
  be32(&header, uint32_t(data.size()));
  be32(&header, mapLength);
  std::string file = header + std::string(240, '\0') + data;
  // The map opens with a copy of the 16 header bytes and 8 more bytes. The two offsets that follow
  // fill it to 28, which is where the type list begins.
  std::string map = header + std::string(8, '\0');
  be16(&map, 28);
  be16(&map, uint16_t(28 + typeList.size()));
  map += typeList + names;
  return file + map;
}

// The object starts with TEXT 128, TEXT 129 and ICON 1. The source file brings a new TEXT 128 and
// a PICT 5. After the merge the first must be replaced along with its name, the next two
// unchanged, and the last added.
TEST_F(BatchSaveAs, UpdateMergesAResourceFileIntoAFileObject) {
  ASSERT_EQ(Run(kLevelAdmin, "NEW FromBase Path \"\" Fonts \"\" QVF 0 -1 -1\r"), "");
  // The file object's data: three resources.
  tOLink boxLink = Link(boxA_, "KRInfo", kObjConf);
  tOCB* box = nullptr;
  ASSERT_EQ(ObjOpen(&boxLink, &box, 3, 0, 0), 0);
  tItemRec item;
  ASSERT_EQ(ReadItem(*box->ofr, 0, &item), 0);
  ASSERT_EQ(CloseObj(box, kCloseListNone), 0);
  tOLink fileLink;
  MakeOLink(item.Link(), kObjQVF, &fileLink);
  const std::string old = RezFile({{"TEXT", 128, "old", "aaa"}, {"TEXT", 129, "keep", "bbb"},
                                   {"ICON", 1, "", "ccc"}});
  {
    tOLink l = fileLink;
    tOCB* file = nullptr;
    ASSERT_EQ(ObjOpen(&l, &file, 3, 0, 0), 0);
    auto* header = reinterpret_cast<tFileObjHeader*>(file->ofr->header);
    // The file object's data begins at byte 1024, behind its header, and the header records the
    // length separately. Both have to be written, because the reader below takes its range from
    // that recorded size.
    ASSERT_EQ(ObjWrite(file->ofr, 1024, int32_t(old.size()), old.data()), 0);
    header->SetDataSize(uint32_t(old.size()));
    file->ofr->dirty |= 1;
    ASSERT_EQ(CloseObj(file, kCloseListNone), 0);
  }
  const std::string source = RezFile({{"TEXT", 128, "new", "NEW DATA"}, {"PICT", 5, "pic", "ppp"}});
  ASSERT_EQ(WriteExportFile("src.rsrc", source.data(), int32_t(source.size())), 0);
  // The first line succeeds silently. The second names a source outside the export folder and is
  // refused with 1017, so the reply holds its error alone.
  EXPECT_EQ(Run(kLevelAdmin, "UPDATE FromBase Path Fonts src.rsrc +B\r"
                             "UPDATE FromBase Path Fonts ../src.rsrc +B\r"),
            ">>FromBase Path Fonts ../src.rsrc +B<<\r   Error: 1017 (Not implemented)\r\r");
  // Read back through the resource reader.
  tOLink l = fileLink;
  tOCB* file = nullptr;
  ASSERT_EQ(ObjOpen(&l, &file, 3, 0, 0), 0);
  auto* header = reinterpret_cast<tFileObjHeader*>(file->ofr->header);
  CRezFmt rez;
  // The size is taken from the freshly opened header, since the merge has changed the length of
  // the data.
  rez.SetRezBaseOffset(1024, int32_t(header->DataSize()));
  ASSERT_EQ(rez.IByOpenFile(file->ofr->file), 0);
  // Packs four characters into one number with the first in the highest byte, so "TEXT" becomes
  // 0x54455854.
  const auto type4 = [](const char* t) {
    return ResType(uint8_t(t[0])) << 24 | ResType(uint8_t(t[1])) << 16 |
           ResType(uint8_t(t[2])) << 8 | ResType(uint8_t(t[3]));
  };
  const auto text = [&](const char* type, int16_t id) {
    // The resource comes back as a handle of its own that this code has to dispose of. The bytes
    // are copied into the string while the handle is locked, before it is unlocked and released.
    ZQHandle h = rez.GetDetachedResource(type4(type), id);
    if (h == 0) return std::string("<none>");
    uint8_t state = 0;
    std::string out(static_cast<const char*>(ZQLock(h, &state)), size_t(ZQGetHandleSize(h)));
    ZQUnLock(h, state);
    ZQDispose(&h);
    return out;
  };
  const auto name = [&](const char* type, int16_t id) {
    uint8_t n[256] = {0};
    (void)rez.GetRezName(type4(type), id, n);
    return Text(n);
  };
  EXPECT_EQ(text("TEXT", 128), "NEW DATA");
  EXPECT_EQ(name("TEXT", 128), "new");
  EXPECT_EQ(text("TEXT", 129), "bbb");
  EXPECT_EQ(name("TEXT", 129), "keep");
  EXPECT_EQ(text("ICON", 1), "ccc");
  EXPECT_EQ(text("PICT", 5), "ppp");
  EXPECT_EQ(name("PICT", 5), "pic");
  EXPECT_EQ(CloseObj(file, kCloseListNone), 0);
}

// REPLY is given one known name and one unknown. Bob must receive the reply, with the complaint
// about Nobody ahead of the script's own output, and Alice, who sent the message, must receive
// nothing.
TEST_F(BatchFields, ReplyToANamedTargetGoesToItInsteadOfTheSender) {
  const tOLink link = Document("Asked", Alice(), {Bob()});
  tOLink open = link;
  tOCB* message = nullptr;
  ASSERT_EQ(ObjOpen(&open, &message, 3, 0, 0), 0);
  const size_t beforeA = Links(boxA_).size(), beforeB = Links(boxB_).size();
  EXPECT_EQ(ProcessRuleBAScript(message, "REPLY Bob Nobody\rWRITE for bob\r"), 0);
  EXPECT_EQ(CloseObj(message, kCloseListNone), 0);
  DeliverMail(kMTAHintAll);
  EXPECT_EQ(Links(boxA_).size(), beforeA);
  ASSERT_EQ(Links(boxB_).size(), beforeB + 1);
  bool found = false;
  for (const auto& notice : Notices(boxB_, tOLink{})) {
    if (notice.body.find("REPLY target \"Nobody\" not found.\rfor bob\r") != std::string::npos)
      found = true;
  }
  EXPECT_TRUE(found);
}

// Goes from one entry to the whole directory. A name without a match gets a plain message, while a
// wrong kind, or a repair of an index, is refused as a parameter error.
TEST_F(BatchObjects, DiagnoseAndRepairDirectoryEntries) {
  const std::string diagnosed = Run(kLevelFull, "DIAGNOSEDIR User Alice\r");
  EXPECT_EQ(diagnosed.rfind("Diagnostic report for parameters: User Alice\r\r", 0), 0u) << diagnosed;
  EXPECT_NE(diagnosed.find("SUMMARY:\r   1 entries were diagnosed.\r"), std::string::npos)
      << diagnosed;
  EXPECT_NE(Run(kLevelFull, "DIAGNOSEDIR User Nobody\r")
                .find("No entries matched the specified parameters\r"),
            std::string::npos);
  for (const char* line : {"REPAIRDIR Remote x\r", "REPAIRDIR INDEX CID\r", "DIAGNOSEDIR Bogus\r"}) {
    EXPECT_NE(Run(kLevelFull, line).find("Error: Parameters are incorrect for this operation.\r\r"),
              std::string::npos)
        << line;
  }
  const std::string repaired = Run(kLevelFull, "REPAIRDIR User Alice\r");
  EXPECT_NE(repaired.find("Repaired:[1] (101) \"Alice\""), std::string::npos) << repaired;
  // Still found after the repair.
  EXPECT_NE(Run(kLevelFull, "DIAGNOSEDIR User Alice\r").find("1 entries were diagnosed"),
            std::string::npos);
  // Level 4 only.
  EXPECT_NE(Run(kLevelScript, "DIAGNOSEDIR User Alice\r").find("Invalid command"),
            std::string::npos);
  // The whole directory in client-ID, user-ID and name order: the fixture's entries have no
  // profiles, and Bob's ID is above the next one to be given; INDEX is never repaired.
  for (const char* order : {"CID", "USERID", "NAME"}) {
    const std::string all = Run(kLevelFull, std::string("DIAGNOSEDIR INDEX ") + order + "\r");
    EXPECT_NE(all.find("[1] (102) \"Bob\"   Bob\r   * CID (102) exceeds next CID (101).\r"),
              std::string::npos) << order << all;
    EXPECT_NE(all.find("SUMMARY:\r   2 entries were diagnosed.\r   3 problems found.\r"
                       "   All problems were found in 2 entries.\r"),
              std::string::npos) << order << all;
    EXPECT_EQ(all.find("Multiple entries"), std::string::npos) << all;
  }
  for (const char* line : {"DIAGNOSEDIR INDEX Bogus\r", "REPAIRDIR INDEX CID\r"})
    EXPECT_NE(Run(kLevelFull, line).find("Error: Parameters are incorrect for this operation.\r\r"),
              std::string::npos) << line;
}

// The folders of an exported tree come back when the script runs with its descriptor replaced
// (no documents and no field lines: those need the field commands).
TEST_F(BatchExport, TheFolderTreeIsBuiltAgainByTheScript) {
  // Builds two levels of folders, with escaped quotes in a subject and a protected folder, so the
  // exported script has to carry all of these.
  ASSERT_EQ(Run(kLevelAdmin, "NEW FromBase Path \"\" Sub \"first \\\"level\\\"\" 0 -1 -1\r"
                             "NEW FromBase Path Sub Deeper \"second\" 0 -1 -1\r"
                             "NEW FromBase Path \"\" Other \"\" 0 -1 -1 +P\r"),
            "");
  std::string script;
  int32_t attachments = 0;
  (void)Export("EXPORT FromBase Path \"\" +R-V-C\r", &script, &attachments);
  ASSERT_FALSE(script.empty());
  const size_t at = script.find("SetBase <ObjDesc>");
  ASSERT_NE(at, std::string::npos);
  // "SetBase " is eight characters long and "<ObjDesc>" nine, so this swaps just the descriptor
  // and leaves the command word. The script then aims at Bob's box.
  script.replace(at + 8, 9, "ByFID 1 " + std::to_string(boxB_));
  tBMObj none;
  // The script is run without any bookmark, so it must find its place through its own SetBase
  // line. An empty reply means that no command in it failed.
  EXPECT_EQ(RunLines(kLevelScript, script, nullptr, none), "");
  // BoxB now holds the same folders, with their subjects and protection.
  tOLink link = Link(boxB_, "KRInfo", kObjConf);
  tOCB* box = nullptr;
  ASSERT_EQ(ObjOpen(&link, &box, 3, 0, 0), 0);
  std::vector<std::string> made;
  for (uint32_t i = 0; i < uint32_t(box->ofr->Dir()->FolderCount()) + box->ofr->Dir()->DocCount(); ++i) {
    tItemRec item;
    if (ReadItem(*box->ofr, i, &item) != 0 || (item.Flags() & 0x11) != 0) continue;
    uint8_t name[64], subject[100];
    // Joins name, subject and the protection bit into one text per item. Only the top level is
    // compared here: "Other||4" is the protected folder with an empty subject, and Deeper does not
    // appear.
    made.push_back(Text(GetItemDataStr(item, 8010, name, 63)) + "|" +
                   Text(GetItemDataStr(item, 9, subject, 81)) + "|" +
                   std::to_string(item.Flags() & 4));
  }
  EXPECT_EQ(CloseObj(box, kCloseListNone), 0);
  EXPECT_EQ(made, (std::vector<std::string>{"Sub|first \"level\"|0", "Other||4"})) << script;
}

TEST_F(BatchObjects, ChgAliasReplacesAnEntrysAliases) {
  EXPECT_EQ(Run(kLevelAdmin, "CHGALIAS Alice \"Al, Ally\" 1\rCHGALIAS Nobody x\r"),
            "Chgalias 'Nobody' failed. Error = 1081\r");
  tClientRec entry{};
  int32_t match = kMatchNone;
  // The return value and the match state are tested separately, because the entry may be used only
  // when exactly one user was found.
  ASSERT_EQ(FindUser(reinterpret_cast<const uint8_t*>("\x05" "Alice"), &match, &entry, 0), 0);
  ASSERT_EQ(match, kMatchSingle);
  EXPECT_EQ(Text(CRAliases(entry)), "Al, Ally");
}

TEST_F(BatchSaveAs, SnapshotEscapesAStoredQuoteAndLineEnd) {
  ASSERT_NO_FATAL_FAILURE(Note("body\r"));
  tOLink boxLink = Link(boxA_, "KRInfo", kObjConf);
  tOCB* box = nullptr;
  ASSERT_EQ(ObjOpen(&boxLink, &box, 3, 0, 0), 0);
  tItemRec item;
  ASSERT_EQ(ReadItem(*box->ofr, 0, &item), 0);
  ASSERT_EQ(CloseObj(box, kCloseListNone), 0);
  tOLink noteLink;
  MakeOLink(item.Link(), item.ObjType(), &noteLink);
  tOCB* note = nullptr;
  ASSERT_EQ(ObjOpen(&noteLink, &note, 3, 0, 0), 0);
  const std::string text = "a\"b\rPW x";
  // The stored form again: two zero bytes, a length byte and the text, here with a quote and a
  // real carriage return in it.
  const std::string value = std::string(2, '\0') + char(text.size()) + text;
  ASSERT_EQ(PutFormRec(note, 5000, 0, value.data(), int32_t(value.size())), 0);
  note->ofr->dirty |= 1;
  ASSERT_EQ(CloseObj(note, kCloseListNone), 0);
  const std::string out = Run(kLevelAdmin, "SNAPSHOT FromBase Path Note\r");
  // The value must come out inside one pair of quotes with both characters escaped. The check
  // after it makes sure that no output line starts with the text behind the carriage return.
  EXPECT_NE(out.find(" 5000.0 0 \"a\\\"b\\rPW x\""), std::string::npos) << out;
  EXPECT_EQ(out.find("\rPW x"), std::string::npos) << out;
}

// Unknown groups are reported one by one while the known ones on the same line still take effect,
// so Alice is updated despite Nobody. An unknown user gives 1003.
TEST_F(BatchObjects, GroupMembershipAndOrganisationalUnits) {
  InitPrivGroups(10);
  const int32_t staff = NewPGNumber(11, reinterpret_cast<const uint8_t*>("\x05" "Staff"));
  ASSERT_GE(staff, 0);
  const std::string out = Run(kLevelAdmin,
                              "SETOU Staff Nobody Staff\r"
                              "PGADD Alice Staff Nobody\r"
                              "PGADD Alice Staff\r"
                              "PGADD nobody Staff\r");
  EXPECT_EQ(out,
            "SetOU: No such group: Nobody\r"
            "PGAdd: No such group: Nobody\r"
            "PGAdd: User 'Alice' updated.\r"
            "PGAdd: User 'Alice' updated.\r"
            "PGAdd: Error 1003 updating  'nobody'\r");
  tClientRec entry{};
  int32_t match = kMatchNone;
  ASSERT_EQ(FindUser(reinterpret_cast<const uint8_t*>("\x05" "Alice"), &match, &entry, 0), 0);
  // The first element of pgList is the number of groups. It is 1 although PGADD named Staff twice,
  // and after PGDEL it is 0 again.
  EXPECT_EQ(entry.pgList[0], 1);  // added once
  EXPECT_EQ(GetIndexPG(entry.pgList, 0), staff);
  // LIST of the group's members only, then the membership taken away again.
  EXPECT_NE(Run(kLevelAdmin, "LIST * 1 Staff\r").find("ADD network \"Alice\""), std::string::npos);
  EXPECT_EQ(Run(kLevelAdmin, "LIST * 1 Staff\r").find("\"Bob\""), std::string::npos);
  EXPECT_EQ(Run(kLevelAdmin, "PGDEL Alice Staff\r"), "PGDel: User 'Alice' updated.\r");
  ASSERT_EQ(FindUser(reinterpret_cast<const uint8_t*>("\x05" "Alice"), &match, &entry, 0), 0);
  EXPECT_EQ(entry.pgList[0], 0);
  FreePrivGroups();
}

TEST_F(BatchSaveAs, UploadAttachesAnExportFolderFileToADocument) {
  // A document keeps its own name (a message's item is named by its sender when it is saved).
  ASSERT_EQ(Run(kLevelAdmin, "NEW FromBase Path \"\" Paper \"\" Document 0 -1 -1\r"), "");
  const std::string bytes = "attached bytes";
  ASSERT_EQ(WriteExportFile("data.bin", bytes.data(), int32_t(bytes.size())), 0);
  EXPECT_EQ(Run(kLevelAdmin, "UPLOAD FromBase Path Paper data.bin +B +E\r"
                             "UPLOAD FromBase Path Paper missing.bin +B\r"),
            ">>FromBase Path Paper missing.bin +B<<\r   Error: 4105 (object does not exist)\r\r");
  // Saved with +A, the attachment comes back as a file of the export folder.
  EXPECT_EQ(DeleteExportFile("data.bin"), 0);
  EXPECT_EQ(Run(kLevelAdmin, "SAVEAS FromBase Path Paper body.txt +A\r"), "");
  EXPECT_EQ(FileText(ExportPath("data.bin")), bytes);
}

}  // namespace

namespace {

class BatchRoundTrip : public BatchExport {
 protected:
  // Conferences get their directory entries, and a closed access list stores its form.
  void SetUp() override {
    // The services are read, changed in one entry and set again, so whatever the base fixture
    // installed stays in force. The directory entry service and the access list service are what
    // conferences need in these tests.
    BatchExport::SetUp();
    tItemOpsServices items = ItemOpsServices();
    items.renameDirEntry = RenameDirEntry;
    SetItemOpsServices(items);
    tObjServices objects = ObjServices();
    objects.processACL = ProcessACL;
    SetObjServices(objects);
    RegisterGetInfoForms();
  }
  void TearDown() override {
    // Takes out again what SetUp added, before the base fixture is torn down. In the object
    // services just the access list entry is cleared, and the listed forms lose their close
    // actions, so tests of other fixtures run without them.
    SetItemOpsServices(tItemOpsServices{});
    tObjServices objects = ObjServices();
    objects.processACL = nullptr;
    SetObjServices(objects);
    for (const uint16_t form : {uint16_t(62), uint16_t(91), uint16_t(92), uint16_t(111)})
      RegisterMemFormAction(form, nullptr);
    BatchExport::TearDown();
  }
// A stored object reached from a container by the names of the items on the way.
static tOCB* OpenByNames(tOLink at, const std::vector<std::string>& names) {
  // Follows the names one level at a time and closes each container once the child is open, so
  // just one object is open between steps. The first live item with the wanted name is taken. On
  // failure nothing stays open and nullptr is returned; on success the caller must close the
  // result. With no names, the result is the starting object.
  tOCB* ocb = nullptr;
  if (ObjOpen(&at, &ocb, 3, 0, 0) != 0) return nullptr;
  for (const std::string& wanted : names) {
    tOCB* next = nullptr;
    const tDirHeader* dir = ocb->ofr->Dir();
    // An object without a directory has no items, so looking for a name below a document ends in
    // nullptr.
    const uint32_t count = dir == nullptr ? 0 : uint32_t(dir->FolderCount()) + dir->DocCount();
    for (uint32_t i = 0; next == nullptr && i < count; ++i) {
      tItemRec item;
      uint8_t name[64];
      if (ReadItem(*ocb->ofr, i, &item) != 0 || (item.Flags() & 0x11) != 0 ||
          Text(GetItemDataStr(item, 8010, name, 63)) != wanted)
        continue;
      tOLink link;
      MakeOLink(item.Link(), item.ObjType(), &link);
      if (ObjOpen(&link, &next, 3, 0, 0) != 0) next = nullptr;
    }
    EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
    if (next == nullptr) return nullptr;
    ocb = next;
  }
  return ocb;
}

// What a document holds beside its fields: sender, names, body, style, history records and
// the data of each attachment with its name, as one text to compare.
static std::string DocumentContents(tOCB* document) {
  std::string out;
  // Loads the document's data into memory first, since the parts are read straight from those
  // bytes below.
  if (GetIntoSM(document) != 0 || document->ofr->Doc() == nullptr) return "(no document)";
  const tDocHeader* header = document->ofr->Doc();
  // Copies one part out of the loaded data. A part that is absent or has no length becomes an
  // empty text, so it still takes part in the comparison.
  const auto part = [&](int16_t number) {
    const int64_t at = DocOffset(*header, number, 0);
    const int64_t size = DocPartLength(*header, number);
    const uint8_t* bytes = smBytes(&document->ofr->data);
    if (bytes == nullptr || at < 0 || size <= 0) return std::string();
    return std::string(reinterpret_cast<const char*>(bytes + at), size_t(size));
  };
  out += "subject=" + Text(header->Subject()) + "\nfrom=" + Text(header->From()) + "\n";
  for (const int16_t number : {int16_t(kPartTo), int16_t(kPartCc), int16_t(kPartBody),
                               int16_t(kPartStyle), int16_t(kPartDocEd), int16_t(kPartForm),
                               int16_t(kPartHis)})
    out += "part " + std::to_string(number) + "=" + part(number) + "\n";
  for (int32_t i = 0; i < int32_t(header->AttachCount()); ++i) {
    // GetAttachFID takes the number by pointer, so it is given a copy and the loop counter stays
    // under this loop's control.
    int32_t number = i;
    tAttachFound found;
    if (GetAttachFID(document, &number, nullptr, &found, nullptr) != 0) continue;
    std::string data;
    EXPECT_EQ(ReadFileObjectData(found.link, &data), 0);
    out += "attachment " + Text(found.displayName) + "=" + data + "\n";
  }
  return out;
}
};

// An exported conference tree with documents, run again into an empty folder of another box with
// its descriptor replaced, is the same tree: listings, fields, names, bodies, histories and
// attachments; stored quotes and line ends stay data.
TEST_F(BatchRoundTrip, ATreeWithDocumentsComesBackTheSame) {
  // The length 16 is given because the text contains a zero byte, where an ordinary C string would
  // end. With the 3000 letters behind it, the attachment tests both binary content and size.
  const std::string bytes = std::string("attached\0bytes\r\n", 16) + std::string(3000, 'z');
  ASSERT_EQ(WriteExportFile("data.bin", bytes.data(), int32_t(bytes.size())), 0);
  // Builds a conference with a folder, a document and a message. The values are chosen to be
  // awkward: quotes and line ends in subjects and fields, 4000000000, which is above the signed
  // 32-bit range, and a negative number. The whole script must run without a word of reply.
  ASSERT_EQ(Run(kLevelAdmin,
                "NEW FromBase Path \"\" Team \"team \\\"t\\\"\" Conference 0 -1 -1\r"
                "NEW FromBase Path Team Sub \"a \\\"b\\\"\\rc\" 0 -1 -1\r"
                "NEW FromBase Path Team:Sub Paper \"p\\\"q\" Document 0 -1 -1\r"
                "PUT FromBase Path Team:Sub:Paper 5000 0 \"x\\\" +C\\rPW secret\" 5001 14 4000000000 5002 6 -5\r"
                "PUT FromBase Path Team:Sub:Paper 6 \"body of \\\"paper\\\"\\rnext\"\r"
                "UPLOAD FromBase Path Team:Sub:Paper data.bin +B\r"
                "NEW FromBase Path Team Letter \"subject \\\"q\\\"\" Message 0 -1 -1\r"
                "PUT FromBase Path Team:Letter 8 Alice 4 0 Bob 6 \"first line\\rsecond \\\"quoted\\\" line\" 5003 0 \"note field\"\r"
                "PUT Permissions FromBase Path Team 2009 7 3 1006 14 500 1000 6 1\r"),
            "");
  {
    // A message's item takes its first addressee's name when it is saved.
    tOCB* letter = OpenByNames(Link(boxA_, "KRInfo", kObjConf), {"Team", "Bob"});
    ASSERT_NE(letter, nullptr);
    tClientRec alice{};
    int32_t match = kMatchNone;
    ASSERT_EQ(FindUser(reinterpret_cast<const uint8_t*>("\x05" "Alice"), &match, &alice, 0), 0);
    // Two history records are added directly, one with a client and one without, both with times
    // above 2147483647, so a signed reading anywhere on the way would change them.
    ASSERT_EQ(AppendHistRec(letter, 3, &alice, 3000000000u, 1), 0);
    ASSERT_EQ(AppendHistRec(letter, 5, nullptr, 3000000100u, 2), 0);
    ASSERT_EQ(CloseObj(letter, kCloseListNone), 0);
  }
  // The listings, fields and contents of a tree: the root given by the base and a path.
  const auto describe = [&](const tBMObj& base, const std::string& root) {
    const std::string at = root.empty() ? "" : root + ":";
    std::string all;
    for (const std::string& folder : {std::string("\"\""), std::string("Sub")}) {
      const std::string out = RunLines(
          kLevelAdmin, "DIR FromBase Path " + (folder == "\"\"" ? root : at + folder) + " +L+B+S\r",
          nullptr, base);
      // The items' dates are the run's (the item date written last is not taken).
      const size_t from = std::min(out.size(), out.find('\r'));
      all += out.substr(from, out.find("Last file") - from) + "\n";
    }
    for (const std::string& item : {std::string("Bob"), std::string("Sub:Paper")}) {
      const std::string out =
          RunLines(kLevelAdmin, "SNAPSHOT FromBase Path " + at + item + "\r", nullptr, base);
      // Starts at the first blank, which leaves out the beginning of the first line.
      all += out.substr(std::min(out.size(), out.find(' '))) + "\n";
    }
    tOLink top;
    top.link = base.object.link;
    top.type = base.object.type;
    // The conference's permission settings.
    tOCB* conference = OpenByNames(top, {root});
    EXPECT_NE(conference, nullptr);
    if (conference != nullptr) {
      tACLFormFields f;
      ACLFieldsFromHeader(*conference->ofr->Dir(), &f);
      all += "permissions " + std::to_string(f.replySetting) + " " + std::to_string(f.sizeLimit) +
             " " + std::to_string(f.bit7) + "\n";
      EXPECT_EQ(CloseObj(conference, kCloseListNone), 0);
    }
    for (const std::vector<std::string>& path : {std::vector<std::string>{"Bob"},
                                                 std::vector<std::string>{"Sub", "Paper"}}) {
      std::vector<std::string> names = path;
      if (!root.empty()) names.insert(names.begin(), root);
      tOCB* document = OpenByNames(top, names);
      EXPECT_NE(document, nullptr) << path.back();
      if (document == nullptr) continue;
      all += DocumentContents(document);
      EXPECT_EQ(CloseObj(document, kCloseListNone), 0);
    }
    return all;
  };
  const std::string before = describe(base_, "Team");
  std::string script;
  int32_t attachments = 0;
  tOLink carrier;
  const std::string reply =
      Export("EXPORT FromBase Path Team +R+N+H\r", &script, &attachments, &carrier);
  // Searching for "rror" finds the word with either a capital or a small first letter.
  EXPECT_EQ(reply.find("rror"), std::string::npos) << reply;
  ASSERT_FALSE(script.empty()) << reply;
  // No stored value became a line of its own.
  EXPECT_EQ(script.find("\rPW secret"), std::string::npos) << script;
  EXPECT_EQ(script.find("\r+C"), std::string::npos) << script;
  // The tree removed (its conference's name is free again), then made again in Bob's box from
  // the message that carries the script's streams.
  ASSERT_EQ(Run(kLevelAdmin, "REMOVE FromBase Path Team\r"), "");
  tBMObj bobs;
  MakeOLink(Link(boxB_, "KRInfo", kObjConf).link, kObjConf, &bobs.object);
  const size_t at = script.find("SetBase <ObjDesc>");
  ASSERT_NE(at, std::string::npos);
  script.replace(at + 8, 9, "FromBase Path \"\"");
  tOCB* message = nullptr;
  ASSERT_EQ(ObjOpen(&carrier, &message, 3, 0, 0), 0);
  // The message that carried the script is passed as the document, because the script's stream and
  // attachment lines refer to files attached to it. The level is kLevelScript, as for the export.
  const std::string imported = RunLines(kLevelScript, script, message, bobs);
  EXPECT_EQ(CloseObj(message, kCloseListNone), 0);
  EXPECT_EQ(imported, "") << script;
  EXPECT_EQ(describe(bobs, "Team"), before) << script;
}

// Field 29 of a conference's permissions form is its access list: PUT gives a named client its
// rights (its own entry, else a new one), GET names the entries' clients, DELFLD removes one entry
// or all; read back from the stored list itself.
TEST_F(BatchRoundTrip, AccessEntriesArePutListedAndRemoved) {
  ASSERT_EQ(Run(kLevelAdmin, "NEW FromBase Path \"\" Team \"\" Conference 0 -1 -1\r"), "");
  // Reads the access list from the stored conference entry by entry and writes it as "Alice=3
  // Bob=7 ". The order is kept, so the tests can also check where an entry was put.
  const auto stored = [&] {
    std::string out;
    tOCB* conference = OpenByNames(Link(boxA_, "KRInfo", kObjConf), {"Team"});
    EXPECT_NE(conference, nullptr);
    if (conference == nullptr) return out;
    for (int32_t i = 0; i < int32_t(conference->ofr->Dir()->ACLCount()); ++i) {
      int32_t at = i;
      tACLRec entry;
      EXPECT_EQ(StuffACLRec(conference->ofr, &at, &entry, kMungeRead), 0);
      tClientRec client{};
      int32_t match = kMatchNone;
      if (FindCID(entry.cid, &match, &client, 0) == 0 && match == kMatchSingle)
        out += Text(client.userID) + "=" + std::to_string(entry.rights) + " ";
    }
    EXPECT_EQ(CloseObj(conference, kCloseListNone), 0);
    return out;
  };
  // A new conference may already have entries of its own; the later checks are written around them
  // instead of assuming an empty list.
  const std::string before = stored();
  // Index 0 puts Alice in front. Index 40 lies far beyond the end, so Bob is added as the last
  // entry and no gap arises.
  EXPECT_EQ(Run(kLevelAdmin, "PUT Permissions FromBase Path Team 29 0 Alice 3 29 40 Bob 7\r"), "");
  EXPECT_EQ(stored(), "Alice=3 " + before + "Bob=7 ");
  // Bob's entry is changed where it is; no second entry is made for him.
  EXPECT_EQ(Run(kLevelAdmin, "PUT Permissions FromBase Path Team 29 0 Bob 9\r"), "");
  EXPECT_EQ(stored(), "Alice=3 " + before + "Bob=9 ");
  const std::string listed = RunLines(kLevelAdmin, "GET Permissions FromBase Path Team 29.-1\r", nullptr, base_);
  EXPECT_EQ(listed.find("\r29 0 \"Alice\" "), 0u) << listed;
  // Every entry in "before" ends with a blank, so counting blanks counts entries. Alice has index
  // 0, the old entries follow, and Bob comes right after them: with one old entry he is at 2.
  EXPECT_NE(listed.find("\r29 " + std::to_string(1 + std::count(before.begin(), before.end(), ' ')) +
                        " \"Bob\" "),
            std::string::npos)
      << listed;
  EXPECT_NE(RunLines(kLevelAdmin, "GET Permissions FromBase Path Team 29.99\r", nullptr, base_)
                .find("Index 99 out of range"),
            std::string::npos);
  // A name the directory does not know gives no entry.
  EXPECT_NE(Run(kLevelAdmin, "PUT Permissions FromBase Path Team 29 0 Nobody 3\r").find("1003"),
            std::string::npos);
  EXPECT_EQ(stored(), "Alice=3 " + before + "Bob=9 ");
  // DELFLD with an index removes that one entry, here Alice at 0, and the others move up. The
  // index -1 below empties the whole list.
  EXPECT_EQ(Run(kLevelAdmin, "DELFLD Permissions FromBase Path Team 29 0\r"), "");
  EXPECT_EQ(stored(), before + "Bob=9 ");
  EXPECT_EQ(Run(kLevelAdmin, "DELFLD Permissions FromBase Path Team 29 -1\r"), "");
  EXPECT_EQ(stored(), "");
  // Only a permissions form has an access list.
  EXPECT_NE(Run(kLevelAdmin, "PUT FromBase Path Team 29 0 Alice 3\r").find("1017"),
            std::string::npos);
}

}  // namespace

namespace {

// CRC-16 with polynomial 0x1021 and initial value 0, bit by bit.
uint16_t Crc16(const std::string& bytes) {
  // Each byte is brought into the upper half of the value, then eight shifts follow, with the
  // polynomial applied whenever a 1 bit leaves at the top. The casts back to 16 bits drop what the
  // shift, done in int, pushes above them.
  uint16_t crc = 0;
  for (const char c : bytes) {
    crc = uint16_t(crc ^ (uint16_t(uint8_t(c)) << 8));
    for (int bit = 0; bit < 8; ++bit) crc = uint16_t((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// Builds an eight-byte head and the data: the part number in two bytes, two zero bytes and the
// length in four, all high byte first. For part 6 with "x" this is 00 06 00 00 00 00 00 01, then
// the letter.
std::string StreamRecord(int16_t part, const std::string& bytes) {
  const uint32_t n = uint32_t(bytes.size());
  const char head[8] = {char(part >> 8), char(part), 0, 0, char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
  return std::string(head, 8) + bytes;
}

// PUT's body and history from stream files: every record checked before anything is written; a
// history record with a wrong check value left out.
TEST_F(BatchRoundTrip, BodyAndHistoryStreamsAreCheckedBeforeTheyAreLoaded) {
  // Checks the test's own routine against the known result for these nine digits, so a later
  // failure cannot be blamed on it.
  ASSERT_EQ(Crc16("123456789"), 0x31C3);
  ASSERT_EQ(Run(kLevelAdmin, "NEW FromBase Path \"\" Paper \"\" Document 0 -1 -1\r"
                             "PUT FromBase Path Paper 6 \"old body\"\r"),
            "");
  // A body record followed by a style record. The bad cases are a part number that is not
  // accepted, an empty record, data one byte short and two stray bytes after the last record. In
  // kind.bin the first record is valid, so loading records as they are read would leave the body
  // "x".
  const std::string good = StreamRecord(6, "new body\r") + StreamRecord(32, "style");
  const struct {
    std::string name, bytes;
    int error;
  } kCases[] = {
      {"good.bin", good, 0},
      {"kind.bin", StreamRecord(6, "x") + StreamRecord(7, "y"), 4118},
      {"empty.bin", StreamRecord(6, ""), 4118},
      {"short.bin", good.substr(0, good.size() - 1), 4118},
      {"head.bin", good + std::string("\0\6", 2), 4118},
  };
  for (const auto& c : kCases) {
    ASSERT_EQ(WriteExportFile(c.name.c_str(), c.bytes.data(), int32_t(c.bytes.size())), 0);
    const std::string out = Run(kLevelAdmin, "PUT FromBase Path Paper 6 " + c.name + " +BS\r");
    // Compares two truths, so a missing error in a bad case and an unwanted one in the good case
    // both fail.
    EXPECT_EQ(out.find("Error: 4118") != std::string::npos, c.error == 4118) << c.name << out;
  }
  std::string record(74, 'h'), wrong(74, 'w');
  // The check value low byte first.
  const uint16_t check = Crc16(record);
  // Each history record is two check bytes and 74 data bytes, 76 together. The second one carries
  // the first one's check value, which does not fit its data. Being wrong in value only, it is
  // skipped without an error.
  const std::string history = std::string{char(check), char(check >> 8)} + record +
                              std::string{char(check), char(check >> 8)} + wrong;
  ASSERT_EQ(WriteExportFile("his.bin", history.data(), int32_t(history.size())), 0);
  // One byte less than two whole records: a wrong length, unlike a wrong check value, rejects the
  // file with 4118.
  ASSERT_EQ(WriteExportFile("odd.bin", history.data(), int32_t(history.size() - 1)), 0);
  EXPECT_EQ(Run(kLevelAdmin, "PUT FromBase Path Paper 21 his.bin +B\r"), "");
  EXPECT_NE(Run(kLevelAdmin, "PUT FromBase Path Paper 21 odd.bin +B\r").find("Error: 4118"),
            std::string::npos);
  tOCB* paper = OpenByNames(Link(boxA_, "KRInfo", kObjConf), {"Paper"});
  ASSERT_NE(paper, nullptr);
  const std::string contents = DocumentContents(paper);
  EXPECT_EQ(CloseObj(paper, kCloseListNone), 0);
  // The body is still the one from good.bin, so none of the four bad files after it left a trace.
  // The history holds just the 74 bytes of the first record, without its check value.
  EXPECT_NE(contents.find("part 6=new body\r\npart 32=style\n"), std::string::npos) << contents;
  EXPECT_NE(contents.find("part 21=" + record + "\n"), std::string::npos) << contents;
}

}  // namespace

namespace {

// COPY makes the source's tree again as a new item of the target: folders with their subjects,
// documents with their bodies; -C copies the folders only. A copy into the source's own tree, a
// document as the source and a target that cannot be opened change nothing and say so.
TEST_F(BatchRoundTrip, CopyMakesTheTreeAgainInsideTheTarget) {
  ASSERT_EQ(Run(kLevelAdmin,
                "NEW FromBase Path \"\" Src \"source \\\"s\\\"\" 0 -1 -1\r"
                "NEW FromBase Path Src Inner \"in\" 0 -1 -1\r"
                "NEW FromBase Path Src:Inner Paper \"p\" Document 0 -1 -1\r"
                "PUT FromBase Path Src:Inner:Paper 6 \"the body\\rof paper\"\r"
                "NEW FromBase Path \"\" Dst \"dest\" 0 -1 -1\r"
                "NEW FromBase Path \"\" Bare \"\" 0 -1 -1\r"),
            "");
  // Both copies run at the script level and print nothing. The second uses -C, so under Bare the
  // folders are expected but not the paper.
  EXPECT_EQ(Run(kLevelScript, "COPY FromBase Path Src FromBase Path Dst\r"
                              "COPY FromBase Path Src FromBase Path Bare -C\r"),
            "");
  const tOLink box = Link(boxA_, "KRInfo", kObjConf);
  const auto contents = [&](const std::vector<std::string>& names) {
    tOCB* document = OpenByNames(box, names);
    if (document == nullptr) return std::string("(missing)");
    const std::string all = DocumentContents(document);
    EXPECT_EQ(CloseObj(document, kCloseListNone), 0);
    return all;
  };
  // Compares the copied paper with the original through DocumentContents. The search after it
  // makes sure that the original really has its body, since two papers without one would also be
  // equal.
  const std::string original = contents({"Src", "Inner", "Paper"});
  EXPECT_NE(original.find("part 6=the body\rof paper\n"), std::string::npos) << original;
  EXPECT_EQ(contents({"Dst", "Src", "Inner", "Paper"}), original);
  const std::string listed = Run(kLevelAdmin, "DIR FromBase Path Dst +L+B\r"
                                              "DIR FromBase Path Bare:Src:Inner +L+B\r");
  EXPECT_NE(listed.find("\t[B:0] \"Src\" \"source \"s\"\"\r"), std::string::npos) << listed;
  EXPECT_NE(listed.find("Contents of: FromBase Path Bare:Src:Inner\rSummary:\r\tFiles: 0 "),
            std::string::npos) << listed;
  // Refusals: nothing new appears anywhere.
  const std::vector<std::string> before = Names();
  // A copy into the source's own subtree gives 1030, a document as the source gives its own
  // message, and an unknown target gives 1081. The box's names and the inner folder are checked
  // afterwards for anything left behind.
  EXPECT_EQ(Run(kLevelScript, "COPY FromBase Path Src FromBase Path Src:Inner\r"),
            "Copy failed. Error = 1030\r");
  EXPECT_EQ(Run(kLevelScript, "COPY FromBase Path Src:Inner:Paper FromBase Path Dst\r"),
            "COPY is only supported for containers.\r");
  EXPECT_EQ(Run(kLevelScript, "COPY FromBase Path Src FromBase Path Nowhere\r"),
            "Copy failed. Error = 1081\r");
  EXPECT_EQ(Names(), before);
  EXPECT_EQ(Run(kLevelAdmin, "DIR FromBase Path Src:Inner\r").find("Folders: 1"), std::string::npos);
  // COPY is a level-3 command: at level 2 nothing is copied.
  (void)Run(kLevelAdmin, "COPY FromBase Path Src FromBase Path Dst\r");
  EXPECT_NE(Run(kLevelAdmin, "DIR FromBase Path Dst\r").find("\tFolders: 1 "), std::string::npos);
}

// PUT on a user's information form and on the system profile form applies them when the form
// closes, through the forms' close actions.
TEST_F(BatchObjects, PutOnTheUserAndSystemProfileFormsAppliesThemAtClose) {
  InstallUserForms();
  InstallSysProfForm();
  const int16_t hour = SysProfile.auditStartHour;
  // Chosen to differ from the present setting: 3, or 4 when the hour is 3 already. The checks
  // below therefore cannot pass unless the PUT really changed the value.
  const int16_t wanted = int16_t(hour == 3 ? 4 : 3);
  // A user added here (into the users' folder "U") has the files and profile the form shows.
  tOLink users = Link(kFidPostOffice, "U", kObjFolder);
  ASSERT_EQ(fCreate(1, &users), 0);
  const std::string added = Run(kLevelAdmin, "ADD network \"Carol\" \"\" \"\" \"Room\"\r");
  ASSERT_NE(added.find("Added 'Carol'"), std::string::npos) << added;
  // One line changes Carol's last name through her user form, the other the audit hour through the
  // system profile form. An empty reply means that both closes accepted the change.
  EXPECT_EQ(Run(kLevelFull, "PUT User Carol 1204 0 \"Hall\"\r"
                            "PUT SysProfile 1203 7 " + std::to_string(wanted) + "\r"),
            "");
  tClientRec entry{};
  int32_t match = kMatchNone;
  ASSERT_EQ(FindUser(reinterpret_cast<const uint8_t*>("\x05" "Carol"), &match, &entry, 0), 0);
  ASSERT_EQ(match, kMatchSingle);
  EXPECT_EQ(Text(entry.lastName), "Hall");
  EXPECT_EQ(SysProfile.auditStartHour, wanted);
  // Read back from the stored system profile as the next start reads it.
  tSysProfile stored;
  // The last argument chooses the direction: 1 reads the stored profile into the record, and 0,
  // used at the end of the test, writes it.
  ASSERT_EQ(RWSysProfile(gServerVRef, gServerDirID, nullptr, &stored, 1), 0);
  EXPECT_EQ(stored.auditStartHour, wanted);
  // A change the directory refuses (a second user with the same user ID) is reported and
  // stored nowhere.
  EXPECT_NE(Run(kLevelFull, "PUT User Carol 1201 0 \"Alice\"\r").find("Error: "), std::string::npos);
  ASSERT_EQ(FindUser(reinterpret_cast<const uint8_t*>("\x05" "Carol"), &match, &entry, 0), 0);
  EXPECT_EQ(match, kMatchSingle);
  // SysProfile is a global that outlives the test, so the old hour is put back both in memory and
  // in the stored profile. The form actions installed at the start are then taken out again.
  SysProfile.auditStartHour = hour;
  ASSERT_EQ(RWSysProfile(gServerVRef, gServerDirID, nullptr, &SysProfile, 0), 0);
  for (const uint16_t form : {94, 107, 108, 114, 115, 125, int(kSysProfFormKind)})
    RegisterMemFormAction(form, nullptr);
}

// EXPORT +N of a container opened without its parent (only its link is known) writes no nameless
// NEW line: the tree is made again inside the import's base.
TEST_F(BatchExport, NewOfAContainerWithoutParentGoesIntoTheBase) {
  ASSERT_EQ(Run(kLevelAdmin, "NEW FromBase Path \"\" Sub \"first\" 0 -1 -1\r"
                             "NEW FromBase Path Sub Deeper \"second\" 0 -1 -1\r"),
            "");
  std::string script;
  int32_t attachments = 0;
  // The box is named by its ID, so its own name is not known to the export. With +N the script
  // must contain neither a New line with an empty name nor a SetBase that leans on a bookmark.
  const std::string reply =
      Export("EXPORT ByFID 1 " + std::to_string(boxA_) + " +R+N-C\r", &script, &attachments);
  EXPECT_EQ(reply.find("rror"), std::string::npos) << reply;
  ASSERT_FALSE(script.empty()) << reply;
  EXPECT_EQ(script.find("New Relative \"\" \"\""), std::string::npos) << script;
  EXPECT_EQ(script.find("SetBase FromBase"), std::string::npos) << script;
  const size_t at = script.find("SetBase <ObjDesc>");
  ASSERT_NE(at, std::string::npos);
  script.replace(at + 8, 9, "ByFID 1 " + std::to_string(boxB_));
  // Run with an empty bookmark, so the script depends solely on the descriptor put into its
  // SetBase line.
  EXPECT_EQ(RunLines(kLevelScript, script, nullptr, tBMObj{}), "") << script;
  tBMObj bobs;
  MakeOLink(Link(boxB_, "KRInfo", kObjConf).link, kObjConf, &bobs.object);
  // Lists the target box and its new Sub folder. Sub directly in the box and Deeper inside Sub
  // show that no extra level was made for the exported box itself.
  const std::string listed = RunLines(kLevelAdmin, "DIR FromBase Path \"\" +B\rDIR FromBase Path Sub +B\r",
                                      nullptr, bobs);
  EXPECT_NE(listed.find("\t[B:0] \"Sub\" \"first\"\r"), std::string::npos) << listed;
  EXPECT_NE(listed.find("\t[B:0] \"Deeper\" \"second\"\r"), std::string::npos) << listed;
}

}  // namespace
