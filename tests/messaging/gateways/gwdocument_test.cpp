// Gateway configuration documents made through the store on the test post office with its
// directory: a document read into the table makes the gateway's account (a gateway-class entry
// named like the gateway), a changed account ID renames it, conflicting entries are refused with
// 1080 and leave the old account, a service record survives a reprocessing, and the record runs
// at its time; a run whose peer does not answer queues exactly one mail to the administrator and
// no line or mail names the peer's password.
#include "gwdoctest.h"

#include <algorithm>

#include "base/mem/zqbyteorder.h"
#include "messaging/gateways/gwsecret.h"
#include "messaging/gateways/multisite.h"
#include "messaging/unread/citt.h"
#include "messaging/unread/profiles.h"
#include "poadmin/permforms/direntry.h"
#include "postoffice/server/sysprofile.h"
#include "postoffice/server/voltable.h"
#include "store/docedit/docedit.h"
#include "store/io/objio.h"
#include "store/itemops/itemops.h"
#include "store/record/formdata.h"

namespace {

using gwdoctest::Bytes;
using gwdoctest::gNow;
using GatewayDocuments = gwdoctest::GatewayDocuments;

// One post office for the cases of the table below (its making is the slow part).
TEST_F(GatewayDocuments, DocumentsMakeRecordsAndAccounts) {
  {
    SCOPED_TRACE("A document makes the record and its account.");
    const tItemRec item = Document("Home Peer", Form("gwpeer"));
    ASSERT_EQ(ProcessGWFile(item, 0, 0), 0);
    tGatewayRec* r = FindGWR(PStr("home peer").b);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(usertest::Text(r->name), "Home Peer");
    EXPECT_EQ(usertest::Text(r->config.peerUserID), "4242");
    EXPECT_EQ(r->config.inboundBodyLimit, 1024);
    EXPECT_EQ(r->config.baImport, kGWImportRefuse);
    EXPECT_EQ(r->runState, kGWIdle);
    ASSERT_EQ(r->schedules.size(), 2u);
    EXPECT_EQ(r->nextRun, gNow + 3600);
    int32_t match = 0;
    const tClientRec account = Entry("gwpeer", &match);
    ASSERT_EQ(match, 1);
    EXPECT_EQ(CRKind(account), 4);
    EXPECT_EQ(usertest::Text(account.lastName), "Home Peer");
    EXPECT_EQ(r->account.ClientID(), uint32_t(account.cid));
    EXPECT_EQ(FindGWRCID(uint32_t(account.cid)), r);
    // A skipped document does nothing; a second reading keeps the one record.
    EXPECT_EQ(ProcessGWFile(item, 0, 1), 0);
    EXPECT_EQ(ProcessGWFile(item, 0, 0), 0);
    EXPECT_EQ(NGateways, 1);
  }
  {
    SCOPED_TRACE("A changed account ID renames the account; the service record survives.");
    ASSERT_EQ(ProcessGWFile(Document("Peer", Form("gwpeerb")), 0, 0), 0);
    int32_t match = 0;
    const int32_t cid = Entry("gwpeerb", &match).cid;
    FindGWR(PStr("Peer").b)->config.service.kind = 10;
    ASSERT_EQ(ProcessGWFile(Document("Peer", Form("gwpeerb2")), 0, 0), 0);
    EXPECT_EQ(Entry("gwpeerb2", &match).cid, cid);
    EXPECT_EQ(match, 1);
    (void)Entry("gwpeerb", &match);
    EXPECT_EQ(match, 0);
    // The service record survives the new configuration.
    EXPECT_EQ(FindGWR(PStr("Peer").b)->config.service.kind, 10);
  }
  {
    SCOPED_TRACE("Conflicting accounts are refused and the old account stays.");
    ASSERT_EQ(AddThroughForm(NewUserForm("taken", "Taken", "Tom")), 0);
    // A new gateway whose account ID belongs to a person.
    EXPECT_EQ(ProcessGWFile(Document("Other", Form("taken")), 0, 0), 1080);
    EXPECT_EQ(FindGWR(PStr("Other").b), nullptr);
    EXPECT_NE(printcapture::gPrinted.find("Existing account 'taken' conflicts with gateway 'Other'"),
              std::string::npos);
    // A rename to an ID another entry uses.
    ASSERT_EQ(ProcessGWFile(Document("Third", Form("gwthird")), 0, 0), 0);
    EXPECT_EQ(ProcessGWFile(Document("Third", Form("taken")), 0, 0), 1080);
    int32_t match = 0;
    EXPECT_EQ(CRKind(Entry("gwthird", &match)), 4);
    EXPECT_EQ(match, 1);
    EXPECT_EQ(CRKind(Entry("taken", &match)), 1);
    EXPECT_NE(printcapture::gPrinted.find("Processing gateway file"), std::string::npos);
  }
  {
    SCOPED_TRACE("Damaged form data is reported and stores nothing.");
    Bytes data = Form("gwpeer");
    data.pop_back();
    EXPECT_EQ(ProcessGWFile(Document("Broken", data), 0, 0), 1007);
    EXPECT_EQ(FindGWR(PStr("Broken").b), nullptr);
  }
}

// A gateway document renamed in its folder renames the gateway and its account's shown name; a
// name another entry has is refused and changes nothing; a document without a gateway account
// renames no entry.
TEST_F(GatewayDocuments, ARenamedDocumentRenamesTheGatewayAndItsAccount) {
  tItemOpsServices ops = ItemOpsServices();
  ops.renameDirEntry = RenameDirEntry;
  ops.gatewayAccountID = GetGWRevUserID;
  ops.renameGateway = ChangeGWName;
  SetItemOpsServices(ops);
  struct Restore {
    ~Restore() { SetItemOpsServices(tItemOpsServices{}); }
  } restore;
  const tItemRec item = Document("Peer", Form("gwpeer"));
  ASSERT_EQ(ProcessGWFile(item, 0, 0), 0);
  ASSERT_EQ(ProcessGWFile(Document("Other", Form("gwother")), 0, 0), 0);
  int32_t match = 0;
  const tClientRec before = Entry("gwpeer", &match);
  ASSERT_EQ(match, 1);

  // Without the right to rename directory entries.
  uint32_t cid = 99;
  EXPECT_EQ(ChangeObjName(item, PStr("Relay").b, 0, nullptr, &cid, nullptr), 4061);
  EXPECT_NE(FindGWR(PStr("Peer").b), nullptr);
  // The name of another gateway's account.
  EXPECT_EQ(ChangeObjName(item, PStr("Other").b, kAccessRenameDirEntry, nullptr, &cid, nullptr),
            1080);
  EXPECT_NE(FindGWR(PStr("Peer").b), nullptr);
  EXPECT_EQ(usertest::Text(Entry("gwpeer", &match).lastName), "Peer");

  ASSERT_EQ(ChangeObjName(item, PStr("Relay").b, kAccessRenameDirEntry, nullptr, &cid, nullptr),
            0);
  EXPECT_EQ(cid, uint32_t(before.cid));
  EXPECT_EQ(FindGWR(PStr("Peer").b), nullptr);
  tGatewayRec* r = FindGWR(PStr("Relay").b);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->account.ClientID(), uint32_t(before.cid));
  const tClientRec after = Entry("gwpeer", &match);
  ASSERT_EQ(match, 1);
  EXPECT_EQ(usertest::Text(after.lastName), "Relay");
  EXPECT_EQ(CRKind(after), 4);
  EXPECT_EQ(after.cid, before.cid);

  // A document that made no gateway: nothing to rename, no entry made.
  const tItemRec bare = Document("Bare", {});
  EXPECT_EQ(ChangeObjName(bare, PStr("Bared").b, kAccessRenameDirEntry, nullptr, &cid, nullptr),
            0);
  EXPECT_EQ(cid, 0u);
  EXPECT_EQ(FindGWR(PStr("Bared").b), nullptr);
}

// The form data of a document as it is stored.
Bytes StoredForm(const tItemRec& item) {
  tOLink link;
  link.link = item.Link();
  link.type = item.ObjType();
  tOCB* document = nullptr;
  EXPECT_EQ(ObjOpen(&link, &document, fsRead, 0, 0), 0);
  if (document == nullptr) return {};
  const int64_t size = DocPartLength(*document->ofr->Doc(), kPartForm);
  Bytes data(size_t(std::max<int64_t>(size, 0)));
  EXPECT_EQ(ReadDoc(document->ofr, document->objType, kPartForm, 0, int32_t(data.size()),
                    data.data()), 0);
  EXPECT_EQ(CloseObj(document, kCloseListNone), 0);
  return data;
}

// A client's update of field 1103 on an open document.
int UpdatePassword(const tItemRec& item, const std::string& password) {
  std::vector<uint8_t> request(kReplyRecordSize, 0);
  ZQPutLE16(request.data() + 2, kGWPasswordField);
  ZQPutLE16(request.data() + 8, uint16_t(password.size() + 3));
  ZQPutBE16(request.data() + 10, kFVString);
  request[12] = uint8_t(password.size());
  std::memcpy(request.data() + 13, password.data(), password.size());
  tOLink link;
  link.link = item.Link();
  link.type = item.ObjType();
  tOCB* document = nullptr;
  EXPECT_EQ(ObjOpen(&link, &document, fsReadWrite, 0, 0), 0);
  if (document == nullptr) return -1;
  const int error = UpdateDoc(request.data(), document);
  EXPECT_EQ(CloseObj(document, kCloseListNone), 0);
  return error;
}

bool Holds(const Bytes& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// The value of field 1103 in a run (type word first), empty when there is none.
Bytes PasswordValue(const Bytes& run) {
  Bytes value;
  EXPECT_EQ(WalkFormFields(run.data(), int32_t(run.size()), [&](const tFormField& f) {
              if (f.fieldID == kGWPasswordField) value.assign(f.value, f.value + f.valueLength);
            }),
            0);
  return value;
}

// The password a client writes into a document is stored sealed, under a fresh label each time;
// the reader opens it into the record; a plain password written before is still read; without
// the post office's key nothing is stored.
TEST_F(GatewayDocuments, ThePeerPasswordIsStoredSealed) {
  InstallGWPasswordSealing();
  struct Restore {
    ~Restore() { SetDocEditServices(tDocEditServices{}); }
  } restore;
  const tItemRec item = Document("Sealed", Form("gwseal"));
  // A document written whole holds the plain text, read as it is.
  EXPECT_TRUE(Holds(StoredForm(item), "pw-T0p5ecr"));
  ASSERT_EQ(ProcessGWFile(item, 0, 0), 0);
  EXPECT_EQ(usertest::Text(FindGWR(PStr("Sealed").b)->config.peerPassword), "pw-T0p5ecr");

  ASSERT_EQ(UpdatePassword(item, "N3w-Secret12"), 0);
  const Bytes first = PasswordValue(StoredForm(item));
  ASSERT_EQ(first.size(), size_t(kGWSealedLength));
  EXPECT_EQ(ZQGetBE16(first.data()), kFVBlock);
  EXPECT_FALSE(Holds(StoredForm(item), "N3w-Secret12"));
  EXPECT_FALSE(Holds(StoredForm(item), "pw-T0p5ecr"));
  // Opened by hand: the scrambler under the stored label gives the length-prefixed text.
  uint64_t label = 0;
  for (int i = 0; i < kGWSealedLabel; ++i) label = (label << 8) | first[size_t(2 + i)];
  Bytes field(first.begin() + 2 + kGWSealedLabel, first.end());
  ASSERT_EQ(ScrambleBytes(field.data(), int32_t(field.size()), kScrambleGatewayPassword, label), 0);
  EXPECT_EQ(std::string(field.begin() + 1, field.begin() + 1 + field[0]), "N3w-Secret12");
  ASSERT_EQ(ProcessGWFile(item, 0, 0), 0);
  EXPECT_EQ(usertest::Text(FindGWR(PStr("Sealed").b)->config.peerPassword), "N3w-Secret12");
  // The same password again: another label, other bytes.
  ASSERT_EQ(UpdatePassword(item, "N3w-Secret12"), 0);
  const Bytes second = PasswordValue(StoredForm(item));
  EXPECT_NE(Bytes(first.begin() + 2, first.end()), Bytes(second.begin() + 2, second.end()));
  // A value cut short or with its length byte out of range opens to nothing.
  uint8_t password[13];
  EXPECT_EQ(OpenGWPassword(second.data(), uint32_t(second.size() - 1), password), 1007);
  EXPECT_EQ(password[0], 0);
  // Without the key the update is refused and the stored value stays.
  ForgetScramblerKey();
  EXPECT_EQ(UpdatePassword(item, "Other-Pass"), 4118);
  EXPECT_EQ(PasswordValue(StoredForm(item)), second);
  EXPECT_FALSE(Holds(StoredForm(item), "Other-Pass"));
  tSysProfile profile;
  ASSERT_TRUE(ReadProfileFromDisk(&profile));
  EXPECT_EQ(OpenGWPassword(second.data(), uint32_t(second.size()), password), 0);
  EXPECT_EQ(usertest::Text(password), "N3w-Secret12");
}

// The gateway's account reads the sync conferences its synchronisation option names: sites (1)
// the site conference, sites and directory (2) both, none (0) neither; a full sync asked for
// before the update makes the account take the sync items again.
TEST_F(GatewayDocuments, TheAccountIsSubscribedToTheSyncConferencesItsOptionNames) {
  const tDiskLink savedDir = DirSyncConfLink, savedSite = SiteSyncConfLink;
  struct Restore {
    tDiskLink dir, site;
    ~Restore() {
      DirSyncConfLink = dir;
      SiteSyncConfLink = site;
    }
  } restore{savedDir, savedSite};
  VolTable.entries[0].state |= kVolApprovedLimited;  // the volume is open to subscriptions
  // The two conferences, each with its sync item.
  tOLink conferences[2];
  const struct {
    const char* name;
    const char* item;
    uint16_t type;
  } syncs[2] = {{"_QV_DirSync", "Dir Sync", kObjDirSync}, {"_QV_SiteSync", "Site Sync", kObjSiteSync}};
  for (int i = 0; i < 2; ++i) {
    tOCB* desk = nullptr;
    tOLink link = desktop_;
    ASSERT_EQ(ObjOpen(&link, &desk, fsReadWrite, 0, 0), 0);
    tOCB* parent = desk;
    tOCB* conference = nullptr;
    int32_t index = -1;
    ASSERT_EQ(ItemCreate(kObjConf, PStr(syncs[i].name).b, 0, &parent, &index, &conference, nullptr,
                         0, nullptr, nullptr, 0), 0);
    conferences[i] = conference->ofr->link;
    tOCB* holder = conference;
    tOCB* item = nullptr;
    ASSERT_EQ(ItemCreate(syncs[i].type, PStr(syncs[i].item).b, 0, &holder, &index, &item, nullptr,
                         0, nullptr, nullptr, 0), 0);
    if (item != nullptr) ASSERT_EQ(CloseObj(item, kCloseListNone), 0);
    ASSERT_EQ(CloseObj(conference, kCloseListNone), 0);
    ASSERT_EQ(CloseObj(desk, kCloseListNone), 0);
  }
  DirSyncConfLink = conferences[0].link;
  SiteSyncConfLink = conferences[1].link;
  auto Syncing = [](int16_t sync) {
    return formrecs::Cat({Form("gwsync"), gwdoctest::Rec(1200, 0, gwdoctest::Short(sync))});
  };
  // Which conferences the account's desktop links.
  auto linked = [&]() {
    int32_t match = 0;
    const tClientRec account = Entry("gwsync", &match);
    EXPECT_EQ(match, 1);
    std::string found;
    tOLink desk;
    desk.link.volume = account.homeVolume;
    desk.link.dirID = account.homeFolder;
    std::memcpy(desk.link.name, "\x06" "KRInfo", 7);
    desk.type = kObjDeskTop;
    tOCB* ocb = nullptr;
    if (ObjOpen(&desk, &ocb, fsRead, 0, 0) != 0) return found;
    int32_t count = 0;
    EXPECT_EQ(ItemCount(ocb->ofr, &count), 0);
    for (int32_t i = 0; i < count; ++i) {
      tItemRec item;
      EXPECT_EQ(ReadItem(*ocb->ofr, uint32_t(i), &item), 0);
      if ((item.Flags() & (kItemDeleted | kItemRemoved)) != 0 || item.ObjType() != kObjConf)
        continue;
      for (int c = 0; c < 2; ++c) {
        if (item.Link().volume == conferences[c].link.volume &&
            item.Link().dirID == conferences[c].link.dirID)
          found += c == 0 ? "D" : "S";
      }
    }
    EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
    return found;
  };
  const struct {
    int16_t sync;
    const char* linked;
  } cases[] = {{1, "S"}, {2, "DS"}, {2, "DS"}, {0, ""}, {2, "DS"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sync);
    const Bytes form = Syncing(c.sync);
    ASSERT_EQ(ProcessGWFile(Document("Syncing", form), 0, 0), 0);
    std::string shown = linked();
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, c.linked);
  }
  // Asked for a full sync, the account takes the directory sync item again: read before, unread
  // after (and an account that never read the conferences is left as it is, quietly).
  int32_t match = 0;
  const tClientRec account = Entry("gwsync", &match);
  tItemRec syncItem;
  {
    tOLink link = conferences[0];
    tOCB* ocb = nullptr;
    ASSERT_EQ(ObjOpen(&link, &ocb, fsRead, 0, 0), 0);
    ASSERT_EQ(ReadItem(*ocb->ofr, 0, &syncItem), 0);
    ASSERT_EQ(CloseObj(ocb, kCloseListNone), 0);
  }
  tUID uid;
  uid.uid = syncItem.UID();
  uid.msgID = int16_t(syncItem.MsgNumber());
  auto unread = [&](bool markRead) {
    tUPShared* profile = nullptr;
    EXPECT_EQ(GetUserProf(account.homeVolume, account.homeFolder, account.cid, kUPIOAll, &profile,
                          1, nullptr), 0);
    if (profile == nullptr) return -1;
    int32_t was = 0;
    if (markRead) EXPECT_EQ(ConfClrUnRead(profile, conferences[0].link.volume,
                                          conferences[0].link.dirID, uid, &was), 0);
    const int answer = ConfUnRead(profile, conferences[0].link.volume, conferences[0].link.dirID,
                                  uid, 0, 0);
    EXPECT_EQ(RWUserProf(account.homeVolume, account.homeFolder, 0, &profile->profile, profile,
                         kUPIOAll, nullptr), 0);
    UnlinkUserProfile(&profile);
    return answer;
  };
  printcapture::gPrinted.clear();
  FindGWR(PStr("Syncing").b)->requests |= kGWReqFullSync;
  ASSERT_EQ(ProcessGWFile(Document("Syncing", Syncing(2)), 0, 0), 0);
  ASSERT_EQ(unread(true), 0);
  FindGWR(PStr("Syncing").b)->requests |= kGWReqFullSync;
  ASSERT_EQ(ProcessGWFile(Document("Syncing", Syncing(2)), 0, 0), 0);
  EXPECT_EQ(unread(false), 1);
  // Without the request the item stays read.
  ASSERT_EQ(unread(true), 0);
  ASSERT_EQ(ProcessGWFile(Document("Syncing", Syncing(2)), 0, 0), 0);
  EXPECT_EQ(unread(false), 0);
  EXPECT_EQ(printcapture::gPrinted.find("Manual sync"), std::string::npos) << printcapture::gPrinted;
  EXPECT_EQ(printcapture::gPrinted.find("Subscribe sync"), std::string::npos) << printcapture::gPrinted;
}

// The record runs at its time on a free line session; the peer does not answer (no gateway
// client yet): the run is given up with one Connection Failure Report queued for the
// administrator, and the password is in no line.
TEST_F(GatewayDocuments, ARunWhosePeerDoesNotAnswerQueuesOneAdministratorMail) {
  ASSERT_EQ(ProcessGWFile(Document("Peer", Form("gwpeer")), 0, 0), 0);
  tGatewayRec* r = FindGWR(PStr("Peer").b);
  ASSERT_NE(r, nullptr);
  tSessionRec session;
  session.sessNum = 1;
  session.lineKind = kGWLineNetwork;
  session.state = 2;
  tSessionRec* table[1] = {&session};
  Sessions = table;
  MaxSessions = 1;
  tGWRunServices services;
  services.wakeTask = [](uint32_t, uint32_t) {};
  SetGWRunServices(services);
  CheckGateWays();
  EXPECT_EQ(session.state, 2);
  gNow = r->nextRun;
  CheckGateWays();
  ASSERT_EQ(session.state, kSessGateHoldState);
  sgd = &session;
  GatewayPrepare(0);
  sgd = nullptr;
  EXPECT_EQ(session.state, 0);
  EXPECT_EQ(r->runState, kGWIdle);
  EXPECT_EQ(MTAQSize, 1u);
  EXPECT_NE(printcapture::gPrinted.find("Could not open gateway connection"), std::string::npos);
  EXPECT_NE(printcapture::gPrinted.find("Gateway Peer could not be started"), std::string::npos);
  EXPECT_EQ(printcapture::gPrinted.find("T0p5ecr"), std::string::npos);
  Sessions = nullptr;
  MaxSessions = 0;
}

}  // namespace
