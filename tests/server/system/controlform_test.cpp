// The server-control form: the fields it is filled with (read back by a reader of the form's
// records written from the field table here), its check boxes running their commands with the
// box's value, its texts kept for the buttons, its buttons, and the administrator's right.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/format/zqconout.h"
#include "base/mem/zqbyteorder.h"
#include "protocol/qvprecord.h"
#include "seams/server/engineseam.h"
#include "server/login/loginprivs.h"
#include "server/session/engine.h"
#include "server/session/hold.h"
#include "server/session/session.h"
#include "server/system/commands.h"
#include "server/system/controlform.h"
#include "server/system/priority.h"
#include "server/system/switches.h"
#include "store/docedit/docedit.h"
#include "store/forms/formproc.h"
#include "tests/printcapture.h"

namespace {

class ControlForm : public testing::Test {
 protected:
  void SetUp() override {
    savedHook_ = gPrintfHook;
    gPrintfHook = printcapture::Capture;
    savedClass_ = gSetProcessClass;
    gSetProcessClass = [](int) { return true; };
    printcapture::gPrinted.clear();
    InitHotBackup();
    ServerReady = 1;
    gwMailLog = gLoginLog = 0;
    sgd = nullptr;
  }
  void TearDown() override {
    gPrintfHook = savedHook_;
    gSetProcessClass = savedClass_;
    InitHotBackup();
    ServerReady = 0;
    gwMailLog = gLoginLog = pkrcv = gwClientDebug = 0;
    sgd = nullptr;
    gServerControl = tServerControl{};
  }
  // A field update record as the client sends it: the field id at 2, the value's length at 8,
  // the value (type word, data; big-endian) from 10.
  static std::vector<uint8_t> Update(uint16_t field, uint16_t type,
                                     const std::vector<uint8_t>& data) {
    std::vector<uint8_t> record(kQVPRecordSize, 0);
    ZQPutLE16(record.data() + 2, field);
    ZQPutLE16(record.data() + 8, uint16_t(2 + data.size()));
    ZQPutBE16(record.data() + kUpdateValueAt, type);
    std::memcpy(record.data() + kUpdateValueAt + 2, data.data(), data.size());
    return record;
  }
  static std::vector<uint8_t> Box(uint16_t field, uint16_t ticked) {
    return Update(field, kFVCheckBox, {uint8_t(ticked >> 8), uint8_t(ticked)});
  }
  static std::vector<uint8_t> Text(uint16_t field, const std::string& text) {
    std::vector<uint8_t> data{uint8_t(text.size())};
    data.insert(data.end(), text.begin(), text.end());
    return Update(field, kFVString, data);
  }
  int (*savedHook_)(const char*, va_list) = nullptr;
  bool (*savedClass_)(int) = nullptr;
};

// The box of the replication log (10242) acts as the menu's command 10221: ticked sets it, with
// the value 0 clears it whatever its state.
TEST_F(ControlForm, ABoxSetsItsSwitchToItsValue) {
  struct Case {
    uint16_t field;
    int32_t* flag;
    int32_t before;
    uint16_t ticked;
    int32_t after;
  };
  const Case cases[] = {
      {kSCReplicationLogBox, &gwMailLog, 1, 0, 0}, {kSCReplicationLogBox, &gwMailLog, 0, 0, 0},
      {kSCReplicationLogBox, &gwMailLog, 0, 1, 1}, {kSCReplicationLogBox, &gwMailLog, 1, 1, 1},
      {10223, &gLoginLog, 1, 0, 0},               {10223, &gLoginLog, 0, 1, 1},
      {10211, &pkrcv, 0, 1, 1},                   {10211, &pkrcv, 1, 0, 0},
  };
  for (const Case& c : cases) {
    *c.flag = c.before;
    const std::vector<uint8_t> record = Box(c.field, c.ticked);
    EXPECT_EQ(ServerControlUpdate(nullptr, record.data()), 0) << c.field;
    EXPECT_EQ(*c.flag, c.after) << c.field << " " << c.before << " " << c.ticked;
  }
  // The gateway client's debug level (1109) picks one of the five.
  EXPECT_EQ(ServerControlUpdate(nullptr, Update(kSCGatewayDebug, kFVShort, {0, 3}).data()), 0);
  EXPECT_EQ(gwClientDebug, 3);
  EXPECT_EQ(ServerControlUpdate(nullptr, Update(kSCGatewayDebug, kFVShort, {0, 9}).data()), 1007);
  EXPECT_EQ(gwClientDebug, 3);
}

// The hold time and the texts are kept for the buttons; the hold button holds for that time.
TEST_F(ControlForm, ButtonsTakeTheKeptTexts) {
  EXPECT_EQ(ServerControlUpdate(nullptr, Update(kSCHoldTime, kFVShort, {0, 30}).data()), 0);
  auto text = [](const uint8_t* kept) {
    return std::string(reinterpret_cast<const char*>(kept + 1), kept[0]);
  };
  EXPECT_EQ(ServerControlUpdate(nullptr, Text(kSCUserID, "somebody-too-long-for-an-id").data()),
            0);
  EXPECT_EQ(text(gServerControl.userID), "somebody-too-lo");
  const std::vector<uint8_t> longText = Text(kSCBroadcastText, std::string(200, 'x'));
  EXPECT_EQ(ServerControlUpdate(nullptr, longText.data()), 0);
  EXPECT_EQ(gServerControl.broadcast[0], 100);
  // A text without a length byte (type 80) is taken as it is.
  const std::vector<uint8_t> name = Update(kSCGatewayName, kFVText, {'h', 'o', 'm', 'e'});
  EXPECT_EQ(ServerControlUpdate(nullptr, name.data()), 0);
  EXPECT_EQ(text(gServerControl.gateway), "home");
  EXPECT_EQ(ServerControlButton(kCmdHold), 0);
  EXPECT_EQ(HotBackup.autoRelease, 30 * 60);
  EXPECT_EQ(ServerControlButton(kCmdReleaseHold), 0);
  // A value of a length past the record is refused before it is read.
  std::vector<uint8_t> record = Box(10223, 1);
  ZQPutLE16(record.data() + 8, uint16_t(kQVPRecordSize));
  EXPECT_EQ(ServerControlUpdate(nullptr, record.data()), 1007);
  ZQPutLE16(record.data() + 8, 1);
  EXPECT_EQ(ServerControlUpdate(nullptr, record.data()), 1007);
}

// A user who is not an administrator gets 1029 and changes nothing.
TEST_F(ControlForm, OnlyAnAdministrator) {
  tSessionRec session;
  session.state = kSessLoggedIn;
  sgd = &session;
  gwMailLog = 1;
  EXPECT_EQ(ServerControlUpdate(nullptr, Box(kSCReplicationLogBox, 0).data()), 1029);
  EXPECT_EQ(gwMailLog, 1);
  EXPECT_EQ(ServerControlButton(kCmdHold), 1029);
  EXPECT_EQ(ServerControlButton(kCmdBroadcast), 1029);
  EXPECT_EQ(HotBackup.state, kHoldNone);
}

// The form's records: every field of the table with its value type, the boxes showing the
// switches, the hold time 60 and empty texts.
TEST(ServerControlTemplate, TheFormsFields) {
  gLoginLog = 1;
  pkSL = 1;
  tServerControl control;
  control.loginLog = 1;
  control.pkSL = 1;
  uint8_t bytes[2048];
  int32_t total = 0;
  (void)StructToFormBuf(bytes, &control, ServerControlTemplate, &total, sizeof bytes);
  // The reader: short records (field id, value length, type, data), big-endian.
  std::map<uint16_t, std::pair<uint16_t, std::vector<uint8_t>>> fields;
  for (int32_t at = 0; at + 4 <= total;) {
    const uint16_t id = ZQGetBE16(bytes + at);
    const uint16_t length = ZQGetBE16(bytes + at + 2);
    ASSERT_NE(id, 0);
    ASSERT_LE(at + 4 + length, total);
    fields[id] = {ZQGetBE16(bytes + at + 4),
                  std::vector<uint8_t>(bytes + at + 6, bytes + at + 4 + length)};
    at += 4 + length;
  }
  const uint16_t boxes[] = {10232, 10230, 10223, 10231, 10254, 10222, 10209, 10205, 10206,
                            10207, 10226, 10208, 10242, 10216, 10215, 10214, 10213, 10211, 10212};
  EXPECT_EQ(fields.size(), std::size(boxes) + 7);
  for (uint16_t box : boxes) {
    ASSERT_EQ(fields.count(box), 1u) << box;
    EXPECT_EQ(fields[box].first, 6) << box;
    const bool on = box == 10223 || box == 10215;
    EXPECT_EQ(fields[box].second, (std::vector<uint8_t>{0, uint8_t(on ? 1 : 0)})) << box;
  }
  EXPECT_EQ(fields[1107], (std::make_pair(uint16_t(7), std::vector<uint8_t>{0, 60})));
  for (uint16_t id : {1101, 1108, 1109})
    EXPECT_EQ(fields[id], (std::make_pair(uint16_t(7), std::vector<uint8_t>{0, 0}))) << id;
  for (uint16_t id : {1104, 1105, 1106})
    EXPECT_EQ(fields[id], (std::make_pair(uint16_t(0), std::vector<uint8_t>{0}))) << id;
  gLoginLog = 0;
  pkSL = 0;
}

}  // namespace
