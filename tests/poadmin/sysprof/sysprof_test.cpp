// The system profile form: its fields packed from the record and the auxiliary values and read
// back (the records checked by an independent reader of the field layout), a save applying the
// values with the administrator's and the server's rules, the priority and "ConfMap" (also when
// the save is killed at each write step), and the form opened for the administrator or the
// gateway form for anybody else.
#include "poadmin/sysprof/sysprof.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "base/text/zqstring.h"
#include "store/forms/formproc.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/access/access.h"
#include "zqfile/killsteps.h"
#include "store/storepo.h"

namespace {

// The records of form data read independently: field -> value bytes (type word first).
std::map<uint16_t, std::vector<uint8_t>> Records(const std::vector<uint8_t>& data) {
  // A record is a big-endian field number, a big-endian length and that many value bytes. A field
  // that comes twice keeps its last value, since the map entry is overwritten.
  std::map<uint16_t, std::vector<uint8_t>> out;
  size_t at = 0;
  // The subtraction cannot wrap below zero: the position moves on only after the value is known to
  // fit in what is left. Field 0 or a length past the end stops the loop early.
  while (data.size() - at >= 4) {
    const uint16_t field = uint16_t(data[at] << 8 | data[at + 1]);
    const size_t length = size_t(data[at + 2] << 8 | data[at + 3]);
    if (field == 0 || data.size() - at - 4 < length) break;
    out[field] = std::vector<uint8_t>(data.begin() + long(at + 4), data.begin() + long(at + 4 + length));
    at += 4 + length;
  }
  // An early stop leaves the position short of the end, so a malformed record fails the calling
  // test here instead of passing as a missing field.
  EXPECT_EQ(at, data.size());
  return out;
}
// The stored size includes the two-byte type word, so 4 bytes hold a 16-bit number and 6 bytes a
// 32-bit one. The 16-bit case is sign-extended: FF FF gives -1. An absent field gives -99999 and
// another size gives -99998, which no row of these tests expects.
int32_t Number(const std::map<uint16_t, std::vector<uint8_t>>& records, uint16_t field) {
  auto it = records.find(field);
  if (it == records.end()) return -99999;
  const std::vector<uint8_t>& v = it->second;
  if (v.size() == 4) return int16_t(v[2] << 8 | v[3]);
  if (v.size() == 6) return int32_t(ZQGetBE32(&v[2]));
  return -99998;
}
std::string Str(const std::map<uint16_t, std::vector<uint8_t>>& records, uint16_t field) {
  auto it = records.find(field);
  if (it == records.end() || it->second.size() < 3) return "<none>";
  return std::string(it->second.begin() + 3, it->second.begin() + 3 + it->second[2]);
}

// The length 4 counts the type word and the number, not the four header bytes. Field 1226 with
// value 2 becomes 04 CA 00 04, the type word, then 00 02.
void Put16(std::vector<uint8_t>* out, uint16_t field, int16_t v) {
  const uint8_t rec[] = {uint8_t(field >> 8), uint8_t(field), 0, 4, 0, kFVShort,
                         uint8_t(uint16_t(v) >> 8), uint8_t(v)};
  out->insert(out->end(), rec, rec + sizeof rec);
}
// The number is made unsigned before it is shifted, so that a negative one is split by its bits:
// -1 is written as FF FF FF FF.
void Put32(std::vector<uint8_t>* out, uint16_t field, int32_t v) {
  const uint32_t u = uint32_t(v);
  const uint8_t rec[] = {uint8_t(field >> 8), uint8_t(field), 0, 6, 0, kFVLong,
                         uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
  out->insert(out->end(), rec, rec + sizeof rec);
}
// The record's length covers the type word, the length byte and the characters: "New Harbour" has
// 11 characters, so it is 14. The text's own length has a single byte, which limits it to 255
// characters.
void PutText(std::vector<uint8_t>* out, uint16_t field, const std::string& text) {
  const uint16_t length = uint16_t(3 + text.size());
  const uint8_t rec[] = {uint8_t(field >> 8), uint8_t(field), uint8_t(length >> 8), uint8_t(length),
                         0, kFVString, uint8_t(text.size())};
  out->insert(out->end(), rec, rec + sizeof rec);
  out->insert(out->end(), text.begin(), text.end());
}
// Only the low byte of the value is written and the high byte is fixed at 0, which is enough for
// the 0 or 1 of a check box.
void PutCheck(std::vector<uint8_t>* out, uint16_t field, int16_t v) {
  const uint8_t rec[] = {uint8_t(field >> 8), uint8_t(field), 0, 4, 0, kFVCheckBox, 0, uint8_t(v)};
  out->insert(out->end(), rec, rec + sizeof rec);
}

// Both sides of the stubbed services: the caller and the stored values are what a test feeds in,
// the rest is what the code under test did. A withBursts of -1 means that applyAux has not been
// called, as the tests expect 0 or 1 from it.
struct Seen {
  int32_t caller = -1;
  int audits = 0;
  int applied = 0;
  int32_t withBursts = -1;
  tSysAux aux;
  std::vector<int> nice;
  int gateway = 0;
  tSysAux stored;  // what the server keeps outside the record
};
// The service lambdas capture nothing and reach the running test's record through this pointer, so
// it has to be set for as long as they are installed.
Seen* gSeen = nullptr;

class SysProfForm : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    gSeen = &seen_;
    // These differ from the 20 and 21 that the forms send, so a test can tell a kept value from an
    // applied one.
    seen_.stored.maxItemBurst = 7;
    seen_.stored.maxReceiveBoost = 5;
    seen_.stored.tuning.dropOut = -1;
    tSysProfServices services;
    services.caller = [] { return gSeen->caller; };
    // Only these four members are filled in; whatever else the caller has in the structure is left
    // as it was.
    services.loadAux = [](tSysAux* aux) {
      aux->maxItemBurst = gSeen->stored.maxItemBurst;
      aux->maxReceiveBoost = gSeen->stored.maxReceiveBoost;
      aux->logonsDisabled = gSeen->stored.logonsDisabled;
      aux->tuning = gSeen->stored.tuning;
    };
    services.applyAux = [](const tSysAux& aux, int32_t withBursts) {
      ++gSeen->applied;
      gSeen->aux = aux;
      gSeen->withBursts = withBursts;
    };
    services.scheduleAudit = [] { ++gSeen->audits; };
    services.setPriority = [](int niceValue) {
      gSeen->nice.push_back(niceValue);
      return 0;
    };
    services.gatewayForm = [](tOCB** form) {
      ++gSeen->gateway;
      *form = nullptr;
      return 0;
    };
    SetSysProfServices(services);
    // The tests count on this window: a form that sends start hour 4 moves it and one without the
    // hours does not. It is set after the base class's SetUp, so it replaces whatever that left.
    SysProfile.auditStartHour = 2;
    SysProfile.auditEndHour = 5;
    SysProfile.loginFlags = 0;
    CtoPstrcpy(SysProfile.siteName, "Harbour");
  }
  void TearDown() override {
    // The stubs are replaced before the pointer is cleared, so none of them can run and find it
    // null.
    SetSysProfServices(tSysProfServices{});
    gSeen = nullptr;
    StorePOTest::TearDown();
  }
  Seen seen_;
};

TEST_F(SysProfForm, TheFormsFieldsAndTheirRoundTrip) {
  tSysProfile profile = SysProfile;
  CtoPstrcpy(profile.networkName, "Dockside");
  CtoPstrcpy(profile.siteName, "Harbour Office");
  CtoPstrcpy(profile.loginSubstName, "guest");
  CtoPstrcpy(profile.formText, "Welcome aboard");
  profile.auditStartHour = 3;
  profile.auditEndHour = 6;
  // This is above the largest signed 32-bit number, so the row below expects it as the same bits
  // read signed, -394967296, and the round trip must give back the unsigned value.
  profile.lastAuditTime = 3900000000u;
  profile.loginFlags = (1u << 6) | (1u << 9) | (1u << 15) | (1u << 11);
  profile.mailboxExpiry = 86400 * 30;
  profile.minFreeSpace = 1 << 30;
  profile.serverPriority = 2;
  profile.maxLogins = 3;
  const int32_t zone = -18000;
  std::memcpy(profile.timeZone, &zone, 4);
  tSysAux aux;
  // The literal is split because a hex escape takes in every hex digit after it: in one piece, the
  // 8 would become part of the length byte. The four bytes are the length 3 and "8.0".
  std::memcpy(aux.version, "\x03" "8.0", 4);
  aux.newUserVolume = 2;
  aux.logonsDisabled = 1;
  aux.networkUsers = 40;
  aux.telecomUsers = 2;
  aux.siteID = 4242;
  aux.maxItemBurst = 9;
  aux.tuning.summary = 1;
  aux.tuning.mtaDebug = 2;
  aux.tuning.dropOut = -1;
  aux.tuning.idleLatency = 120;
  aux.tuning.gwAudit = 7;
  aux.taskDebug[2] = 77;
  aux.fileDebug[1] = 3;
  const std::vector<uint8_t> bytes = PackSysProfForm(profile, aux);
  const auto records = Records(bytes);
  struct Row {
    uint16_t field;
    int32_t value;
  } numbers[] = {{1203, 3},      {1242, 6},   {1204, int32_t(3900000000u)}, {1240, 1}, {1235, 0},
                 {1225, 1},      {1205, 1},   {1208, 86400 * 30},           {1212, 1 << 30},
                 {1226, 2},      {1237, 3},   {8030, -18000},               {1224, 2},
                 {1223, 1},      {1229, 40},  {1232, 2},                    {1217, 4242},
                 {1075, 9},      {1901, 1},   {1902, 2},                    {1904, -1},
                 {1914, 120},    {1927, 7},   {1903, 77},                   {1982, 3}};
  // The width of a record is not checked here, since Number returns 16-bit and 32-bit values
  // alike. The field number is printed because a failure in a loop would not otherwise say which
  // row it was.
  for (const Row& row : numbers) EXPECT_EQ(Number(records, row.field), row.value) << row.field;
  EXPECT_EQ(Str(records, 1200), "Dockside");
  EXPECT_EQ(Str(records, 1201), "Harbour Office");
  EXPECT_EQ(Str(records, 1236), "guest");
  EXPECT_EQ(Str(records, 1009), "Welcome aboard");
  EXPECT_EQ(Str(records, 1202), "8.0");
  // Bit 11 of the word at 330 is no field of the form.
  EXPECT_EQ(records.count(1211) + records.count(1201), 2u);

  // The profile starts zeroed, so the values compared below can only have come from the form's
  // bytes.
  tSysProfile read{};
  tSysAux readAux;
  ASSERT_EQ(ReadSysProfForm(bytes.data(), int32_t(bytes.size()), &read, &readAux), 0);
  EXPECT_EQ(std::memcmp(read.networkName, profile.networkName, 24), 0);
  // Only the length byte and the characters it counts are compared; the bytes behind the text are
  // not part of it.
  EXPECT_EQ(std::memcmp(read.formText, profile.formText, profile.formText[0] + 1), 0);
  EXPECT_EQ(read.loginFlags, profile.loginFlags & ~(1u << 11));
  EXPECT_EQ(read.lastAuditTime, profile.lastAuditTime);
  EXPECT_EQ(std::memcmp(read.timeZone, profile.timeZone, 4), 0);
  EXPECT_EQ(read.serverPriority, 2);
  EXPECT_EQ(readAux.tuning.dropOut, -1);
  EXPECT_EQ(readAux.tuning.gwAudit, 7);
  EXPECT_EQ(readAux.taskDebug[2], 77);
  EXPECT_EQ(readAux.siteID, 4242);
  // Damaged bytes change nothing.
  std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 1);
  // With its last byte gone, the final record claims more than is left. The records before it are
  // still whole, so an unchanged profile shows that none of them was stored before the error was
  // found.
  tSysProfile untouched = read;
  EXPECT_EQ(ReadSysProfForm(cut.data(), int32_t(cut.size()), &untouched, &readAux), 1007);
  EXPECT_EQ(std::memcmp(&untouched, &read, sizeof read), 0);
}

// With no session the save takes the ordinary fields but passes over those reserved for the
// administrator: flag bit 9 and the two burst limits. The form sends both kinds, so one save shows
// the difference.
TEST_F(SysProfForm, TheServersOwnSaveKeepsTheAdministratorsValues) {
  seen_.caller = -1;  // no session
  std::vector<uint8_t> form;
  PutText(&form, 1201, "New Harbour");
  Put16(&form, 1226, 2);
  Put16(&form, 1211, 270);
  PutCheck(&form, 1225, 1);  // bit 9: the administrator's only
  PutCheck(&form, 1222, 1);  // bit 10
  Put16(&form, 1075, 20);
  Put16(&form, 1079, 20);
  Put32(&form, 1904, -1);
  Put32(&form, 1229, 999);   // shown only
  Put16(&form, 1224, 1);
  Put16(&form, 1223, 1);
  ASSERT_EQ(ApplySysProfForm(form.data(), int32_t(form.size())), 0);
  EXPECT_EQ(seen_.audits, 0);  // the audit window did not change
  // Priority 2 maps to nice 10, and comparing the whole vector also proves that it was set exactly
  // once.
  EXPECT_EQ(seen_.nice, std::vector<int>{10});
  // The 0 tells applyAux that the burst limits are not to be applied, and the structure still
  // carries the stored 7 and 5 instead of the form's 20.
  EXPECT_EQ(seen_.withBursts, 0);
  EXPECT_EQ(seen_.aux.maxItemBurst, 7);
  EXPECT_EQ(seen_.aux.maxReceiveBoost, 5);
  EXPECT_EQ(seen_.aux.tuning.dropOut, -1);  // -1 stays -1
  EXPECT_EQ(seen_.aux.logonsDisabled, 1);
  EXPECT_EQ(seen_.aux.newUserVolume, 1);
  EXPECT_EQ(SysProfile.loginFlags & (1u << 9), 0u);
  EXPECT_NE(SysProfile.loginFlags & (1u << 10), 0u);
  // The profile holds one more than the form's number: 270 in field 1211 is stored as 271.
  EXPECT_EQ(SysProfile.logoffWarningLead, 271);
  EXPECT_EQ(SysProfile.newUserVolume, 1);
  // "ConfMap" as the next start reads it.
  tSysProfile disk;
  ASSERT_TRUE(ReadProfileFromDisk(&disk));
  EXPECT_EQ(Text(disk.siteName), "New Harbour");
  EXPECT_EQ(disk.serverPriority, 2);
  EXPECT_EQ(disk.logoffWarningLead, 271);
  EXPECT_NE(disk.regularUsers, 999);
}

TEST_F(SysProfForm, TheAdministratorsSave) {
  seen_.caller = 1;
  // The stored value must be something other than -1 here: -1 is kept only where it already stood,
  // as in the server's own save, while a change from 12 to -1 ends as 0.
  seen_.stored.tuning.dropOut = 12;
  std::vector<uint8_t> form;
  PutCheck(&form, 1225, 1);
  Put16(&form, 1075, 20);
  Put16(&form, 1079, 21);
  Put32(&form, 1904, -1);  // a new -1 becomes 0
  Put16(&form, 1203, 4);   // the audit window moves
  ASSERT_EQ(ApplySysProfForm(form.data(), int32_t(form.size())), 0);
  EXPECT_EQ(seen_.audits, 1);
  EXPECT_EQ(seen_.withBursts, 1);
  EXPECT_EQ(seen_.aux.maxItemBurst, 20);
  EXPECT_EQ(seen_.aux.maxReceiveBoost, 21);
  EXPECT_EQ(seen_.aux.tuning.dropOut, 0);
  EXPECT_NE(SysProfile.loginFlags & (1u << 9), 0u);
  EXPECT_EQ(SysProfile.auditStartHour, 4);
  // Damaged bytes: nothing applied, nothing written.
  const tSysProfile before = SysProfile;
  // The header names field 1201 (04 B1) and a length of 64, but a single byte follows.
  const uint8_t bad[] = {0x04, 0xB1, 0x00, 0x40, 0x00};
  EXPECT_EQ(ApplySysProfForm(bad, int32_t(sizeof bad)), 1007);
  EXPECT_EQ(std::memcmp(&before, &SysProfile, sizeof before), 0);
  // The count is still 1 from the good save above, so the rejected form never got as far as
  // applyAux.
  EXPECT_EQ(seen_.applied, 1);
}

TEST_F(SysProfForm, ThePriorityOfTheProcess) {
  EXPECT_EQ(ServerPriorityNice(0), 0);
  EXPECT_EQ(ServerPriorityNice(1), 5);
  EXPECT_EQ(ServerPriorityNice(2), 10);
  // A priority outside 0 to 2 gets the same nice value as 1.
  EXPECT_EQ(ServerPriorityNice(77), 5);
  // The real call, in a child so that this process keeps its own priority.
  SetSysProfServices(tSysProfServices{});
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    errno = 0;
    const int before = getpriority(PRIO_PROCESS, 0);
    if (SetServerPriority(2) != 0) _exit(2);
    // A process that already runs at a nice value above 10 is expected to stay there, hence the
    // maximum. The child leaves through _exit so that it does not run the parent's test cleanup;
    // its code is 0 for the right priority, 1 for a wrong one and 2 for a failed call.
    _exit(getpriority(PRIO_PROCESS, 0) == std::max(before, 10) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SysProfForm, OpeningTheFormForTheAdministratorOrAnybodyElse) {
  seen_.caller = 0;
  tOCB* form = nullptr;
  ASSERT_EQ(OpenSysProf(&form), 0);
  // The gateway path also returns 0, and the stub hands back no form, so success alone does not
  // mean that there is a form to use.
  EXPECT_EQ(form, nullptr);
  EXPECT_EQ(seen_.gateway, 1);

  seen_.caller = 1;
  ASSERT_EQ(OpenSysProf(&form), 0);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(Text(form->name), "System Profile");
  EXPECT_EQ(form->mode, 3);
  EXPECT_NE(form->access & AccessBit(17), 0u);
  EXPECT_EQ(form->access & (kRightD | kRightOwnD), 0u);
  EXPECT_EQ(FormGetNumber(form, 1203), 2);
  uint8_t site[32];
  ASSERT_EQ(FormGetString(form, 1201, site, 31), 0);
  EXPECT_EQ(Text(site), "Harbour");
  // The administrator edits the site name and closes the form.
  const uint8_t value[] = {0, kFVString, 4, 'P', 'i', 'e', 'r'};
  // Unlike the Put helpers, this takes the value without the field and length header, starting at
  // the type word.
  ASSERT_EQ(PutFormRec(form, 1201, 0, value, int32_t(sizeof value)), 0);
  ASSERT_EQ(SaveSysProf(form), 0);
  EXPECT_EQ(Text(SysProfile.siteName), "Pier");
  EXPECT_EQ(CloseObj(form, kCloseListNone), 0);
  tSysProfile disk;
  ASSERT_TRUE(ReadProfileFromDisk(&disk));
  EXPECT_EQ(Text(disk.siteName), "Pier");
}

// A save killed at each step of writing "ConfMap": the next start reads the old profile or the
// new one.
TEST_F(SysProfForm, ASaveKilledAtEachWriteStepLeavesTheOldOrTheNewProfile) {
  seen_.caller = 1;
  std::vector<uint8_t> form;
  PutText(&form, 1201, "Lighthouse");
  // The second changed field is there to catch a mixture: the new site name with the old timeout,
  // or the reverse, matches neither accepted pair.
  Put16(&form, 1214, 77);
  const tSysProfile old = SysProfile;
  int children = 0;
  killsteps::KillAtEachWriteStep(
      [&] {
        // The old profile goes back both into memory and onto the disk. Otherwise a round could
        // start from "Lighthouse" and the check could not tell an old profile from a new one.
        SysProfile = old;
        ForgetScramblerKey();
        ASSERT_EQ(RWSysProfile(1, kFidPostOffice, nullptr, &SysProfile, 0), 0);
      },
      [&] { return ApplySysProfForm(form.data(), int32_t(form.size())); },
      [&](bool finished) {
        tSysProfile disk;
        ASSERT_TRUE(ReadProfileFromDisk(&disk));
        const std::string site = Text(disk.siteName);
        EXPECT_TRUE((site == "Harbour" && disk.noResponseTimeout == old.noResponseTimeout) ||
                    (site == "Lighthouse" && disk.noResponseTimeout == 77))
            << site;
        // A run that got to its end has no excuse for the old profile.
        if (finished) EXPECT_EQ(site, "Lighthouse");
        ++children;
      });
  EXPECT_GT(children, 2);  // the write has steps to be killed at
}

}  // namespace

namespace {

// The administrator's closed form is saved by its close action.
TEST_F(SysProfForm, ClosingAnEditedFormSavesIt) {
  seen_.caller = 1;
  // This has to come before the form is opened and closed, because the test never calls
  // SaveSysProf itself and relies on the installed close action.
  InstallSysProfForm();
  tOCB* form = nullptr;
  ASSERT_EQ(OpenSysProf(&form), 0);
  ASSERT_NE(form, nullptr);
  const uint8_t value[] = {0, kFVShort, 0, 42};
  ASSERT_EQ(PutFormRec(form, 1214, 0, value, int32_t(sizeof value)), 0);
  // The test sets the changed mark by hand after writing the record, so that closing treats the
  // form as edited.
  form->ofr->dirty |= 1;
  EXPECT_EQ(CloseObj(form, kCloseListNone), 0);
  EXPECT_EQ(SysProfile.noResponseTimeout, 42);
  tSysProfile disk;
  ASSERT_TRUE(ReadProfileFromDisk(&disk));
  EXPECT_EQ(disk.noResponseTimeout, 42);
}

}  // namespace
