// A plain disk folder listed to a client over loopback TCP: the real program on a demo post office
// whose desktop holds, besides the mailbox, a listing (object type 10) of a fixture folder in the
// post-office folder; the client library as the client. The client opens the desktop and the
// listing in it; the entries that stream are checked against what find says of the folder
// (names, kinds, sizes, modification times) and against the types and icons of the name
// suffixes. A sub-folder entry opens as a listing of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "client/conn/connobj.h"
#include "client/conn/servobj.h"
#include "tests/server/pofixture.h"
#include "tests/server/serverprocess.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/container.h"
#include "store/record/objtypes.h"
#include "postoffice/server/pohelpers.h"
#include "zqfile/fid/fidutil.h"
#include "tests/client/conn/runfixture.h"
#include "tests/transport/porttest.h"
#include "transport/port/portapi.h"

namespace {

namespace fs = std::filesystem;

// The fixture folder, made by the desktop step in the post-office folder.
std::string gFixture;
constexpr char kFixtureName[] = "Fixture";

void WriteFile(const std::string& path, size_t size, time_t modified) {
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  struct timeval times[2] = {{modified, 0}, {modified, 0}};
  utimes(path.c_str(), times);
}

// Runs in the making of the post office: the fixture folder, and its listing as an item of the
// user's desktop.
int32_t AddFixtureListing(tOCB* desktop, int16_t volume) {
  const time_t base = 1600000000;  // September 2020
  std::error_code made;
  fs::create_directories(gFixture + "/sub1", made);
  fs::create_directories(gFixture + "/sub2", made);
  if (made) return 1;
  WriteFile(gFixture + "/REPORT.TXT", 1500, base + 11);
  WriteFile(gFixture + "/archive.zip", 3000, base + 3600);
  WriteFile(gFixture + "/photo.pct", 10, base + 86400);
  WriteFile(gFixture + "/noext", 10, base - 86400 * 200);
  WriteFile(gFixture + "/big.bin", 2100000, base + 7);
  WriteFile(gFixture + "/empty.txt", 0, base + 1);
  WriteFile(gFixture + "/sub1/inner.txt", 5000, base + 5);
  uint8_t name[32] = {uint8_t(sizeof kFixtureName - 1)};
  std::memcpy(name + 1, kFixtureName, sizeof kFixtureName - 1);
  int32_t folder = kFidPostOffice;
  if (GetDirID(volume, &folder, name, 0) != 0) return 2;
  tItemRec item;
  item.Clear();
  item.SetObjType(kObjEF);
  item.SetName(name);
  item.SetIconID(26093);
  tDiskLink link;
  link.volume = volume;
  link.dirID = folder;
  item.SetLink(link);
  int32_t index = -1;
  int32_t error = DefaultAddItem(desktop, &item, &index, 0);
  if (error != 0) return error;
  // A conference beside it (the third item), made as the store makes one.
  return runfixture::MakeConference(desktop, volume, "Team");
}

// One listing entry as the client received it.
struct Entry {
  int type = -1;
  uint32_t modified = 0;
  int icon = 0;
  int size = 0;
};

struct Seen {
  int32_t presence = -1;  // the presence word (field 8062) of a conference
  int16_t replyCode = 0;
  int16_t result = -1;
  int16_t objID = -1;
  int16_t objType = -1;
  std::map<std::string, Entry> entries;
  std::map<int16_t, std::string> names;  // entry index -> name
  bool eof = false;
};

// The field records of a data-type-44 payload: the 16-byte entry block (field 2) and the name
// (field 8010).
void ReadItemForm(const uint8_t* at, size_t length, Entry* entry, std::string* name) {
  runfixture::ForEachFieldRecord(at, length, [&](uint16_t field, const uint8_t* value, size_t size) {
    if (field == 2 && size >= 16) {
      entry->type = value[0];
      entry->modified = uint32_t(value[2]) << 24 | uint32_t(value[3]) << 16 |
                        uint32_t(value[4]) << 8 | value[5];
      entry->icon = int16_t(value[12] << 8 | value[13]);
      entry->size = int16_t(value[14] << 8 | value[15]);
    }
  });
  *name = runfixture::FormName(at, length);
}

// Field 8062 (a 16-bit value) among the field records of a form payload.
void ReadPresence(const uint8_t* at, size_t length, int32_t* presence) {
  for (size_t pos = 0; pos + 4 <= length;) {
    const uint16_t field = uint16_t(at[pos] << 8 | at[pos + 1]);
    const uint16_t size = uint16_t(at[pos + 2] << 8 | at[pos + 3]);
    if (field == 0 || pos + 4 + size > length) return;
    if (field == 8062 && size == 4) *presence = int16_t(at[pos + 6] << 8 | at[pos + 7]);
    pos += 4 + size;
  }
}

class Probe : public CQVServObject {
 public:
  Probe(CQVConnObject* conn, std::shared_ptr<Seen> seen) : CQVServObject(conn), seen_(seen) {}
  void HandleReply(int16_t code, tReplyData* reply) override {
    seen_->replyCode = code;
    seen_->result = reply->S16(0);
    CQVServObject::HandleReply(code, reply);
    if (code == 7) {
      seen_->objID = ObjID();
      seen_->objType = ObjType();
    }
  }
  void RequestFail(int16_t code, tReplyData* reply) override { (void)code, (void)reply; }
  void HandleObjData(const tReplyData& record) override {
    const int16_t type = record.S16(2);
    Entry entry;
    std::string name;
    if (type == 1) {
      entry.type = record.bytes[8];
      entry.modified = record.U32(10);
      entry.icon = record.S16(20);
      entry.size = record.S16(22);
      name.assign(reinterpret_cast<const char*>(record.bytes + 25), record.bytes[24]);
    } else if (type == 44) {
      ReadItemForm(record.bytes + 10, record.U16(8) & 0x7FFF, &entry, &name);
    }
    if (!name.empty()) {
      seen_->entries[name] = entry;
      seen_->names[record.S16(4)] = name;
    }
    if (type == 20) ReadPresence(record.bytes + 10, record.U16(8) & 0x7FFF, &seen_->presence);
    if (type == 24) seen_->eof = true;
    CQVServObject::HandleObjData(record);
  }

 private:
  std::shared_ptr<Seen> seen_;
};

using runfixture::TrustingConn;

class FolderListRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QVPBegin(nullptr), 0);
    port_ = pofixture::FreePort();
    ASSERT_NE(port_, 0);
    gFixture = office_.File("ZUZU/") + kFixtureName;
    SetDemoDesktopStep(AddFixtureListing);
    const int32_t made = office_.Make();
    SetDemoDesktopStep(nullptr);
    ASSERT_EQ(made, 0);
    office_.Ini("[QVSetup]\nDEBUG=1\n");
    office_.NetInfo("TCPGUIPORT " + std::to_string(port_) + "\n");
    settings_ = office_.File("client.qvs");
    std::ofstream(settings_) << "CONNVIA tcp\nUSERID " << kDemoUserDefault << "\nPASSWORD "
                             << kDemoPasswordDefault << "\n";
    ASSERT_EQ(0, chmod(settings_.c_str(), 0600));
  }
  void TearDown() override { porttest::Lines quiet; }

  template <typename Condition>
  bool RunUntil(CQVConnObject* conn, Condition done) {
    return runfixture::RunUntil(conn, done);
  }
  std::shared_ptr<Seen> Open(CQVConnObject* conn, int16_t container, int16_t index) {
    auto seen = std::make_shared<Seen>();
    auto* probe = new Probe(conn, seen);
    EXPECT_EQ(0, probe->SendObjOpen(container, index, 0));
    EXPECT_TRUE(RunUntil(conn, [&] { return seen->replyCode != 0 && seen->eof; }))
        << "open " << container << "[" << index << "] reply " << seen->replyCode;
    return seen;
  }

  pofixture::PostOffice office_;
  porttest::PortTypes types_;
  uint16_t port_ = 0;
  std::string settings_;
};

// What find says of the folder: name -> kind letter, size and modification time (seconds).
struct Found {
  char kind = 0;
  uint64_t size = 0;
  time_t modified = 0;
};
std::map<std::string, Found> Find(const std::string& folder) {
  std::map<std::string, Found> out;
  const std::string command =
      "find '" + folder + "' -mindepth 1 -maxdepth 1 -printf '%y\\t%s\\t%T@\\t%f\\n'";
  FILE* pipe = popen(command.c_str(), "r");
  char line[1024];
  while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
    char kind = 0;
    unsigned long long size = 0;
    double modified = 0;
    int used = 0;
    if (std::sscanf(line, "%c\t%llu\t%lf\t%n", &kind, &size, &modified, &used) != 3) continue;
    std::string name(line + used);
    if (!name.empty() && name.back() == '\n') name.pop_back();
    out[name] = {kind, size, time_t(modified)};
  }
  if (pipe != nullptr) pclose(pipe);
  return out;
}

// Seconds since 1904 in local time, as the server keeps times.
uint32_t Mac1904(time_t unix) {
  struct tm local;
  localtime_r(&unix, &local);
  return uint32_t(int64_t(unix) + local.tm_gmtoff + 2082844800LL);
}

TEST_F(FolderListRun, APlainFolderListingMatchesFindAndStat) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << (server.Pump(500), server.text());
  TrustingConn conn;
  ASSERT_TRUE(runfixture::ConnectAndLogIn(&conn, settings_, port_))
      << conn.GetLastError() << (server.Pump(500), server.text());

  auto desktop = Open(&conn, 0, -1);
  ASSERT_EQ(0, desktop->result) << (server.Pump(500), server.text());
  ASSERT_EQ(1u, desktop->names.count(1)) << "the listing is the desktop's second item";
  EXPECT_EQ(kFixtureName, desktop->names[1]);

  auto listing = Open(&conn, desktop->objID, 1);
  ASSERT_EQ(7, listing->replyCode);
  ASSERT_EQ(0, listing->result) << (server.Pump(500), server.text());
  EXPECT_EQ(kObjEF, listing->objType);

  const auto found = Find(gFixture);
  ASSERT_EQ(8u, found.size());
  ASSERT_EQ(found.size(), listing->entries.size()) << (server.Pump(500), server.text());
  for (const auto& [name, what] : found) {
    ASSERT_EQ(1u, listing->entries.count(name)) << name;
    const Entry& entry = listing->entries[name];
    EXPECT_EQ(Mac1904(what.modified), entry.modified) << name;
    if (what.kind == 'd') {
      EXPECT_EQ(kObjEF, entry.type) << name;
      EXPECT_EQ(26093, entry.icon) << name;
    } else {
      EXPECT_EQ('f', what.kind) << name;
      EXPECT_EQ(int((what.size + 1023) / 1024), entry.size) << name;
    }
  }
  // Types and icons by suffix: text files are text objects, an archive by its suffix and a
  // picture are plain files with their icons, a name without a suffix gets the default icon.
  const struct {
    const char* name;
    int type;
    int icon;
  } kinds[] = {{"REPORT.TXT", kObjText, 7004}, {"empty.txt", kObjText, 7004},
               {"archive.zip", kObjFile, 7022}, {"photo.pct", kObjFile, 7003},
               {"noext", kObjFile, 17044},      {"big.bin", kObjFile, 17044}};
  for (const auto& k : kinds) {
    EXPECT_EQ(k.type, listing->entries[k.name].type) << k.name;
    EXPECT_EQ(k.icon, listing->entries[k.name].icon) << k.name;
  }

  // A sub-folder entry opens as a listing of that folder.
  int16_t sub = -1;
  for (const auto& [index, name] : listing->names) {
    if (name == "sub1") sub = index;
  }
  ASSERT_GE(sub, 0);
  auto inner = Open(&conn, listing->objID, sub);
  ASSERT_EQ(0, inner->result) << (server.Pump(500), server.text());
  EXPECT_EQ(kObjEF, inner->objType);
  ASSERT_EQ(1u, inner->entries.size());
  const Entry& text = inner->entries["inner.txt"];
  EXPECT_EQ(kObjText, text.type);
  EXPECT_EQ(5, text.size);
  EXPECT_EQ(Mac1904(1600000005), text.modified);
  conn.Disconnect(false);
}

// A conference tells who has it open: each client open of it joins its presence list, and the
// presence word that a later opener receives counts them. A session that ends leaves the list:
// a client whose connection dies is no longer counted by the next opener.
TEST_F(FolderListRun, ConferencePresenceFollowsOpensAndEndedSessions) {
  Server server(office_.home);
  ASSERT_TRUE(server.WaitFor("started.")) << (server.Pump(500), server.text());
  auto connect = [&](TrustingConn* conn) {
    return runfixture::ConnectAndLogIn(conn, settings_, port_);
  };
  // Opens the desktop and the conference in it (its third item): the conference's open.
  auto openTeam = [&](TrustingConn* conn) {
    auto desktop = Open(conn, 0, -1);
    EXPECT_EQ(0, desktop->result);
    EXPECT_EQ("Team", desktop->names[2]);
    auto team = Open(conn, desktop->objID, 2);
    EXPECT_EQ(0, team->result) << (server.Pump(500), server.text());
    EXPECT_EQ(kObjConf, team->objType);
    return team;
  };
  auto first = std::make_unique<TrustingConn>();
  ASSERT_TRUE(connect(first.get())) << (server.Pump(500), server.text());
  auto alone = openTeam(first.get());
  EXPECT_EQ(-1, alone->presence) << "the first opener finds no presence list yet";
  TrustingConn second;
  ASSERT_TRUE(connect(&second)) << (server.Pump(500), server.text());
  auto both = openTeam(&second);
  EXPECT_EQ(2, both->presence);

  // The first client's connection dies; its session ends and its presence goes with it.
  // A third client takes the freed session: the second and the third are counted.
  first->Disconnect(true);
  first.reset();
  TrustingConn third;
  ASSERT_TRUE(connect(&third)) << (server.Pump(500), server.text());
  auto after = openTeam(&third);
  EXPECT_EQ(2, after->presence) << (server.Pump(500), server.text());
  third.Disconnect(false);
  second.Disconnect(false);
}

}  // namespace
