// The connection and its server objects without a server: the cipher choice, the encryption
// level of connection documents, the request queue growing while the replies keep their order,
// an unexpected reply, object data into form fields and list rows, the key fingerprint against
// OpenSSL's MD5, and method 7's sealed password opened with the private key.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "client/conn/connobj.h"
#include "client/conn/keyauth.h"
#include "client/conn/servobj.h"
#include "client/list/mldata.h"
#include "protocol/qvpname.h"
#include "tests/transport/porttest.h"
#include "transport/link/qvpcipher.h"
#include "transport/link/rsakey.h"
#include "zqfile/killsteps.h"

namespace {

// Each row gives an encryption level, the ciphers the other side offers and the one that must come
// out; 0 means no cipher fits, as when level 2 is offered only none and legacy. Level 3 is not the
// strictest: it picks CAST when that is on offer, yet settles for no encryption when nothing else
// is.
TEST(ConnCipher, ChoiceByLevel) {
  struct Case {
    int32_t level;
    uint32_t offer;
    uint32_t chosen;
  } cases[] = {
      {3, kQVPCipherLegacy | kQVPCipherCAST, kQVPCipherCAST},
      // A level accepts every stronger cipher than its own.
      {0, kQVPCipherLegacy | kQVPCipherCAST, kQVPCipherCAST},
      {1, kQVPCipherNone | kQVPCipherLegacy, kQVPCipherLegacy},
      {2, kQVPCipherNone | kQVPCipherLegacy, 0},
      {2, kQVPCipherNone | kQVPCipherCAST, kQVPCipherCAST},
      {0, kQVPCipherNone | kQVPCipherCAST, kQVPCipherCAST},
      {0, kQVPCipherNone, kQVPCipherNone},
      {3, kQVPCipherNone, kQVPCipherNone},
  };
  for (const Case& c : cases) {
    // The level is first turned into two masks, and the match then weighs the offer against both.
    uint32_t preferred = 0, acceptable = 0;
    QVPGetSupportedEncryptionTypes(c.level, &preferred, &acceptable);
    EXPECT_EQ(c.chosen, FindMatchingEncryptionType(c.offer, preferred, acceptable))
        << c.level << " " << c.offer;
  }
}

// The level comes from the document in use, so one connection object can be given document after
// document and must report the level of the latest.
TEST(ConnCipher, LevelOfConnectionDocuments) {
  CQVConnObject conn;
  ASSERT_EQ(0, conn.UseTCP("127.0.0.1", 9510));
  EXPECT_EQ(2, conn.EncryptionLevel()) << "the built-in document takes CAST only";
  EXPECT_NE(std::string::npos, conn.ConnectionText().find("TCPREMPORT 9510"));
  // The host ends up inside the connection text, so a name with spaces and a semicolon is refused
  // before a document is made from it.
  EXPECT_EQ(kConnErrNotConfigured, conn.UseTCP("host; rm -rf /", 9510));
  const std::string folder = ::testing::TempDir() + "/connlevel";
  std::filesystem::create_directories(folder + "/qvp");
  // A document without QVPENCRYPT gets level 2, the same as the built-in one. An explicit 1 is
  // also raised to 2, while 0 and 3 are kept as written.
  struct Case {
    const char* document;
    int32_t level;
  } cases[] = {{"CONNTYPE 8\n", 2}, {"CONNTYPE 8\nQVPENCRYPT 1\n", 2},
               {"CONNTYPE 8\nQVPENCRYPT 3\n", 3}, {"CONNTYPE 8\nQVPENCRYPT 0\n", 0}};
  for (const Case& c : cases) {
    // The temporary stream closes at the end of the statement, so the document is complete on disk
    // before UseQVPFile reads it.
    std::ofstream(folder + "/qvp/doc") << c.document;
    ASSERT_EQ(0, conn.UseQVPFile("doc", folder));
    EXPECT_EQ(c.level, conn.EncryptionLevel()) << c.document;
  }
  std::filesystem::remove_all(folder);
}

// SCRIPT names a file in the modems folder and SCRIPT2 one in the scripts folder. Both texts are
// loaded as they stand: the backslash and the r in them stay two characters, not a carriage
// return.
TEST(ConnScripts, TheCallingSideLoadsTheScriptsItsDocumentNames) {
  const std::string folder = ::testing::TempDir() + "/connscripts";
  for (const char* sub : {"/qvp", "/modems", "/scripts"})
    std::filesystem::create_directories(folder + sub);
  std::ofstream(folder + "/modems/hayes") << "MDMRESET ATZ\\r";
  std::ofstream(folder + "/scripts/login") << "WAITFOR -t600 login:\nSEND \"guest\\r\"\n";
  // This file really exists one level above the scripts folder. If "../outside" were followed the
  // load would succeed, so the expected error shows that the name itself is turned down.
  std::ofstream(folder + "/outside") << "SEND secret\n";
  // A script name that is missing or leads out of its folder gives kConnErrNoDocument, but "-2"
  // gives kConnErrScript. A document that names no script is valid and leaves both texts empty.
  struct Case {
    const char* document;
    int16_t result;
    const char* modem;
    const char* dial;
  } cases[] = {
      {"CONNTYPE 4\nSCRIPT hayes\nSCRIPT2 login\n", 0, "MDMRESET ATZ\\r",
       "WAITFOR -t600 login:\nSEND \"guest\\r\"\n"},
      {"CONNTYPE 4\nSCRIPT2 login\n", 0, "", "WAITFOR -t600 login:\nSEND \"guest\\r\"\n"},
      {"CONNTYPE 4\n", 0, "", ""},
      {"CONNTYPE 4\nSCRIPT -2\n", kConnErrScript, "", ""},
      {"CONNTYPE 4\nSCRIPT missing\n", kConnErrNoDocument, "", ""},
      {"CONNTYPE 4\nSCRIPT2 missing\n", kConnErrNoDocument, "", ""},
      {"CONNTYPE 4\nSCRIPT2 ../outside\n", kConnErrNoDocument, "", ""},
      {"CONNTYPE 4\nSCRIPT ..\n", kConnErrNoDocument, "", ""},
  };
  for (const Case& c : cases) {
    // A new connection for each row keeps the scripts of an earlier document from showing up in a
    // row that expects empty texts.
    CQVConnObject conn;
    std::ofstream(folder + "/qvp/line", std::ios::trunc) << c.document;
    EXPECT_EQ(conn.UseQVPFile("line", folder), c.result) << c.document;
    if (c.result != 0) continue;
    EXPECT_EQ(conn.ModemText(), c.modem) << c.document;
    EXPECT_EQ(conn.DialScript(), c.dial) << c.document;
  }
  std::filesystem::remove_all(folder);
}

// An empty phone number makes a direct line (MODEM 0), and a number makes a dialled one (PHONE and
// CD 1). The device name is put between single quotes in the text, so a quote inside it would end
// the value early and turn the rest into further keywords; such names are refused, as are an empty
// device and a speed of 0.
TEST(ConnSerial, SerialDocumentsAndTheirRefusals) {
  struct Case {
    const char* device;
    int32_t speed;
    const char* number;
    int16_t result;
    const char* text;  // a part of the connection text
  } cases[] = {
      {"/dev/ttyUSB0", 57600, "", 0, " PORT '/dev/ttyUSB0' CONFIG 57600 ORIG 1 MODEM 0"},
      {"COM1", 9600, "5551234", 0, " PORT 'COM1' CONFIG 9600 ORIG 1 PHONE 5551234 CD 1"},
      {"COM1", 9600, "9,555*12#W", 0, "PHONE 9,555*12#W"},
      {"/dev/tty S0", 9600, "", kConnErrNotConfigured, ""},
      {"/dev/x' PORT '/etc", 9600, "", kConnErrNotConfigured, ""},
      {"COM1", 9600, "555 MDMINIT", kConnErrNotConfigured, ""},
      {"COM1", 9600, "555;1", kConnErrNotConfigured, ""},
      {"COM1", 0, "", kConnErrNotConfigured, ""},
      {"", 9600, "", kConnErrNotConfigured, ""},
  };
  for (const Case& c : cases) {
    CQVConnObject conn;
    EXPECT_EQ(conn.UseSerial(c.device, c.speed, c.number), c.result) << c.device << c.number;
    // A refused call has no connection text to compare, so only its result counts.
    if (c.result != 0) continue;
    EXPECT_EQ(conn.PortType(), 4);
    EXPECT_NE(conn.ConnectionText().find(c.text), std::string::npos) << conn.ConnectionText();
    EXPECT_EQ(2, conn.EncryptionLevel());
  }
}

// Unlike a serial device, a controller name may contain spaces, because it stands in quotes. The
// phone number stands without quotes, so a space in it would start a new keyword; it must also not
// be empty.
TEST(ConnISDN, ISDNDocumentsAndTheirRefusals) {
  struct Case {
    const char* controller;
    const char* number;
    int16_t result;
    const char* text;
  } cases[] = {
      {"Testline", "5550100", 0, " CAPIPORT 'Testline' PHONE 5550100 ORIG 1"},
      {"AVM B1 PCI", "0", 0, " CAPIPORT 'AVM B1 PCI' PHONE 0 ORIG 1"},
      {"x", "", kConnErrNotConfigured, ""},
      {"x", "555 B1 2", kConnErrNotConfigured, ""},
      {"x' PHONE '1", "1", kConnErrNotConfigured, ""},
  };
  for (const Case& c : cases) {
    CQVConnObject conn;
    EXPECT_EQ(conn.UseISDN(c.controller, c.number), c.result) << c.controller << c.number;
    if (c.result != 0) continue;
    EXPECT_EQ(conn.PortType(), 18);
    EXPECT_NE(conn.ConnectionText().find(c.text), std::string::npos) << conn.ConnectionText();
  }
}

// The device id is read as hexadecimal digits: "1A" passes and "1G" does not. Both the id and the
// number are required, and the number may hold a plus sign, commas and a hash sign.
TEST(ConnTAPI, TelephonyDocumentsAndTheirRefusals) {
  // The row below keeps only a pointer to these characters, so the string has to outlive the
  // table.
  const std::string tooLong(80, '5');
  struct Case {
    const char* id;
    const char* number;
    int16_t result;
    const char* text;
  } cases[] = {
      {"1A", "5551234", 0, " TAPIID 1A PHONE 5551234 ORIG 1"},
      {"0", "+49,30#1", 0, " TAPIID 0 PHONE +49,30#1 ORIG 1"},
      {"1G", "1", kConnErrNotConfigured, ""},
      {"", "1", kConnErrNotConfigured, ""},
      {"1", "", kConnErrNotConfigured, ""},
      {"1", "555 ORIG 0", kConnErrNotConfigured, ""},
      {"1", tooLong.c_str(), kConnErrNotConfigured, ""},
  };
  for (const Case& c : cases) {
    CQVConnObject conn;
    EXPECT_EQ(conn.UseTAPI(c.id, c.number), c.result) << c.id << " " << c.number;
    if (c.result != 0) continue;
    EXPECT_EQ(conn.PortType(), 16);
    EXPECT_NE(conn.ConnectionText().find(c.text), std::string::npos) << conn.ConnectionText();
  }
}

// A request object that records the replies and failures it receives.
class Recorder : public CQVSendReply {
 public:
  // Several recorders write to the same order vector, each under its own id, so the vector shows
  // which of them got which reply. The vector belongs to the test and must outlive them.
  Recorder(CQVConnObject* conn, std::vector<int>* order, int id)
      : CQVSendReply(conn), order_(order), id_(id) {}
  void HandleReply(int16_t code, tReplyData* reply) override {
    (void)code, (void)reply;
    order_->push_back(id_);
  }
  void RequestFail(int16_t code, tReplyData* reply) override {
    (void)code;
    // The failure is taken from the first 16 bits of the reply record and not from the code
    // argument, so the test also proves that the record was filled in.
    failures.push_back(reply->S16(0));
  }
  std::vector<int16_t> failures;

 private:
  std::vector<int>* order_;
  int id_;
};

// MatchNextReply claims the very next reply, so the sender queued last is served first: order[0]
// is 16 and order[16] is 0. The seventeen entries must survive the move to a queue with room for
// 32.
TEST(ConnQueue, SeventeenthEntryGrowsTheQueueAndRepliesKeepTheirOrder) {
  CQVConnObject conn;
  std::vector<int> order;
  std::vector<Recorder*> senders;
  for (int i = 0; i < 17; ++i) {
    auto* sender = new Recorder(&conn, &order, i);
    // The test holds a reference of its own, because it still reads the counters of each sender
    // after the queue has let go of it.
    sender->AddRef();
    senders.push_back(sender);
    conn.MatchNextReply(sender, 8);
  }
  EXPECT_EQ(32u, conn.QueueCapacity());
  EXPECT_EQ(17u, conn.QueueLength());
  // The replies carry the same code, 8, that the senders were queued with; each one uses up a
  // single entry.
  for (int i = 0; i < 17; ++i) {
    tReplyData reply = {};
    reply.SetS16(0, 100);
    EXPECT_EQ(0, conn.HandleReply(8, &reply));
  }
  ASSERT_EQ(17u, order.size());
  for (int i = 0; i < 17; ++i) EXPECT_EQ(16 - i, order[size_t(i)]) << "each in front of the head";
  for (Recorder* sender : senders) {
    EXPECT_EQ(0, sender->Pending());
    // Only the test's reference is left, which shows that the queue gave back the one it took for
    // each entry.
    EXPECT_EQ(1, sender->RefCount());
    sender->ReleaseRef();
  }
}

// A connection is known to the module as soon as it is constructed; no separate call registers it.
// The state is shared by the whole process, so the first check holds only while nothing has
// initialised the module before.
TEST(ConnModule, IdleRunsEveryObjectAndDeletesTheMarkedOnes) {
  EXPECT_EQ(kConnErrNotConfigured, QVConnIdle(3)) << "not running";
  ASSERT_EQ(0, QVConnInitialize(42));
  EXPECT_EQ(42u, QVConnOwner());
  auto* first = new CQVConnObject;
  auto* second = new CQVConnObject;
  EXPECT_TRUE(QVConnIsValid(first));
  EXPECT_TRUE(QVConnIsValid(second));
  EXPECT_EQ(nullptr, QVConnFirstInError());
  // This only marks the object. The deletion waits for the idle call, so code still running inside
  // the object does not lose it.
  second->HandleWrappingObjIDs();
  EXPECT_EQ(0, QVConnIdle(3));
  // From here on the pointer may only be looked up, not followed: the object behind it is gone.
  EXPECT_FALSE(QVConnIsValid(second)) << "marked for deletion: deleted by the outermost idle";
  EXPECT_TRUE(QVConnIsValid(first));
  // A failed session is reported through the result of the next idle call, and the object itself
  // stays valid until QVConnDeleteAll.
  first->SetSessionState(kConnFailed);
  EXPECT_EQ(kConnErrLinkFailed, QVConnIdle(3));
  QVConnDeleteAll();
  EXPECT_FALSE(QVConnIsValid(first));
}

TEST(ConnQueue, UnexpectedSuccessAndRequestsWhileNotLoggedIn) {
  CQVConnObject conn;
  // This has to exist before the reply is handled, since it collects the trace lines that are
  // checked below.
  porttest::Lines lines;
  tReplyData reply = {};
  EXPECT_EQ(kConnErrUnexpectedReply, conn.HandleReply(7, &reply));
  ASSERT_FALSE(lines.lines.empty());
  EXPECT_NE(std::string::npos, lines.lines[0].find("QVPReply: 7 Head: 0 Tail: 0"));
  std::vector<int> order;
  auto* sender = new Recorder(&conn, &order, 0);
  sender->AddRef();
  tReqData request = {};
  // The refusal comes at once, within the call: the sender hears of it once through RequestFail,
  // with the same code as the result, and nothing is left in the queue waiting for a reply.
  EXPECT_EQ(kConnErrNotLoggedIn, sender->SendRequest(7, request));
  ASSERT_EQ(1u, sender->failures.size());
  EXPECT_EQ(kConnErrNotLoggedIn, sender->failures[0]);
  EXPECT_EQ(0u, conn.QueueLength());
  sender->ReleaseRef();
}

// A server object that records the form fields it receives.
class FieldRecorder : public CQVServObject {
 public:
  using CQVServObject::CQVServObject;
  struct Field {
    int16_t id;
    int32_t index;
    // The bytes are copied here because the pointer passed to HandleFieldData belongs to the
    // caller, and the checks run after that call has returned.
    std::vector<uint8_t> value;
    bool last;
    int16_t type;
  };
  void HandleFieldData(int16_t id, int32_t index, const uint8_t* value, int32_t length, bool last,
                       int16_t type) override {
    fields.push_back({id, index, std::vector<uint8_t>(value, value + length), last, type});
  }
  std::vector<Field> fields;
};

TEST(ServObject, FormRecordsSplitOverPacketsAndOneFieldRecords) {
  CQVConnObject conn;
  auto* object = new FieldRecorder(&conn);
  // A stream of two records: field 1000 (type 14, 0x00008000) and field 1100 (type 122, 3 bytes),
  // the first record's header split between the packets.
  std::vector<uint8_t> stream = {0x03, 0xE8, 0x00, 0x06, 0x00, 14, 0x00, 0x00, 0x80, 0x00,
                                 0x04, 0x4C, 0x00, 0x05, 0x00, 122, 1, 2, 3};
  // The first packet carries only the field number 0x03E8 (1000); the length follows in the
  // second. In the stream, a length counts the two type bytes as well: 6 for the four-byte value
  // and 5 for the three-byte one.
  const size_t cut = 2;
  for (int part = 0; part < 2; ++part) {
    tReplyData record = {};
    record.SetS16(0, -9);
    record.SetS16(2, 20);
    const size_t from = part == 0 ? 0 : cut;
    const size_t to = part == 0 ? cut : stream.size();
    std::memcpy(record.bytes + 10, stream.data() + from, to - from);
    // The low bits hold the number of data bytes and 0x8000 marks the last packet. Here the second
    // one gets 17 | 0x8000, which is 0x8011.
    record.SetU16(8, uint16_t((to - from) | (part == 1 ? 0x8000 : 0)));
    object->HandleObjData(record);
  }
  ASSERT_EQ(2u, object->fields.size());
  EXPECT_EQ(1000, object->fields[0].id);
  EXPECT_EQ(14, object->fields[0].type);
  // The stream has this value as 00 00 80 00, high byte first. Copying it straight into an integer
  // gives 0x8000 only if the object has already swapped it for this machine.
  uint32_t mask = 0;
  ASSERT_EQ(4u, object->fields[0].value.size());
  std::memcpy(&mask, object->fields[0].value.data(), 4);
  EXPECT_EQ(0x8000u, mask) << "host order";
  // Only the field that ends the flagged packet counts as last; the one before it does not, though
  // it was completed by the same packet.
  EXPECT_FALSE(object->fields[0].last);
  EXPECT_EQ(1100, object->fields[1].id);
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), object->fields[1].value);
  EXPECT_TRUE(object->fields[1].last);
  // One field in its own object-data record (kind = field number).
  tReplyData one = {};
  one.SetS16(0, -6);
  one.SetS16(2, 1006);
  // Such a record has no field header: the number is at offset 2 and the data starts with the
  // type. The length is therefore 2 + 4 = 6, again with 0x8000 for the last packet.
  ZQPutBE16(one.bytes + 10, 122);
  std::memcpy(one.bytes + 12, "abcd", 4);
  one.SetU16(8, 0x8000 | 6);
  object->HandleObjData(one);
  ASSERT_EQ(3u, object->fields.size());
  EXPECT_EQ(1006, object->fields[2].id);
  EXPECT_EQ("abcd", std::string(object->fields[2].value.begin(), object->fields[2].value.end()));
  EXPECT_TRUE(object->fields[2].last);
}

// The envelope's sender becomes the first name row and the envelope area keeps the body's first
// 32 bytes and the values after the name in host order; one-name records (19, 29, 30) follow
// with their 32-bit value in field 8029.
class EnvelopeReader : public CQVServObject {
 public:
  using CQVServObject::CQVServObject;
  // Opens the inherited envelope area to the test, which has no access to it otherwise.
  const uint8_t* Envelope() const { return envelope_; }
};

TEST(ServObject, EnvelopeSenderAndOneNameRows) {
  CQVConnObject conn;
  auto* object = new EnvelopeReader(&conn);
  tReplyData envelope = {};
  envelope.SetS16(0, 7);
  envelope.SetS16(2, 3);
  envelope.SetU32(8, 0x5A000001);
  envelope.SetU16(12, 2);
  envelope.SetU16(14, 1);
  tQVNameInfo info;
  info.flags = 0x0001;
  const uint8_t sender[] = {6, 'S', 'e', 'n', 'd', 'e', 'r'};
  // PackName returns the position after the packed name, and the 32-bit value, the two single
  // bytes and the charset must follow there without a gap.
  uint8_t* out = PackName(info, sender, nullptr, envelope.bytes + 16);
  ZQPutBE32(out, 0x11223344);
  out[4] = 0xAB;
  out[5] = 0xCD;
  ZQPutBE16(out + 6, 1252);
  object->HandleObjData(envelope);
  // The same kind and name come twice on purpose: both become rows, in order of arrival, and are
  // not merged.
  for (int16_t kind : {29, 29, 19}) {
    tReplyData one = {};
    one.SetS16(0, 7);
    one.SetS16(2, kind);
    one.SetS16(4, 3);
    one.SetU16(8, 0x0001);
    const std::string name = "n" + std::to_string(kind);
    one.bytes[10] = uint8_t(name.size());
    std::memcpy(one.bytes + 11, name.data(), name.size());
    // The value is derived from the kind, 1000 + 29 = 1029 and 1000 + 19 = 1019, so a value that
    // landed in the wrong row would be noticed.
    one.SetU32(34, uint32_t(1000 + kind));
    object->HandleObjData(one);
  }
  ASSERT_NE(nullptr, object->ListData());
  ASSERT_EQ(4, object->ListData()->GetRows());
  const char* names[] = {"Sender", "n29", "n29", "n19"};
  for (int row = 0; row < 4; ++row) {
    SCOPED_TRACE(row);
    tMLItem item;
    ASSERT_EQ(0, object->ListData()->GetMLItem(row, &item));
    uint8_t text[256];
    item.GetObjName(text);
    EXPECT_EQ(names[row], std::string(reinterpret_cast<char*>(text + 1), text[0]));
    // Row 0 is the sender from the envelope, which came without such a value.
    if (row > 0) EXPECT_EQ(row == 3 ? 1019 : 1029, item.GetMLLong(8029));
  }
  uint32_t value = 0;
  uint16_t charset = 0;
  // The values after the name are found at fixed places, 32 to 39, however long the name was. The
  // two bytes at 36 and 37 keep their order, while the numbers around them are swapped to host
  // order.
  std::memcpy(&value, object->Envelope() + 32, 4);
  std::memcpy(&charset, object->Envelope() + 38, 2);
  EXPECT_EQ(0x11223344u, value);
  EXPECT_EQ(0xAB, object->Envelope()[36]);
  EXPECT_EQ(0xCD, object->Envelope()[37]) << "the 16-bit value as received";
  EXPECT_EQ(1252, charset);
  EXPECT_EQ(1252, object->OwnItem().GetOriginalCharset());
  uint32_t date = 0;
  std::memcpy(&date, object->Envelope(), 4);
  EXPECT_EQ(0x5A000001u, date);
}

TEST(ServObject, TextRowsBecomeListRows) {
  CQVConnObject conn;
  auto* object = new CQVServObject(&conn);
  for (int i = 0; i < 3; ++i) {
    tReplyData record = {};
    record.SetS16(0, 5);
    record.SetS16(2, 23);
    // The top bit is a flag and not part of the subtype: 0x8007 must give subtype 7 and set 0x0008
    // in the flags of the middle row only.
    record.SetU16(4, uint16_t(i == 1 ? 0x8007 : 7));
    const std::string text = "row " + std::to_string(i);
    record.bytes[10] = uint8_t(text.size());
    std::memcpy(record.bytes + 11, text.data(), text.size());
    // The length includes the length byte of the text: "row 0" has five characters and makes 6.
    record.SetU16(8, uint16_t(1 + text.size()));
    object->HandleObjData(record);
  }
  ASSERT_NE(nullptr, object->ListData());
  ASSERT_EQ(3, object->ListData()->GetRows());
  for (int i = 0; i < 3; ++i) {
    tMLItem item;
    ASSERT_EQ(0, object->ListData()->GetMLItem(i, &item));
    uint8_t name[256];
    item.GetObjName(name);
    EXPECT_EQ("row " + std::to_string(i), std::string(reinterpret_cast<char*>(name + 1), name[0]));
    EXPECT_EQ(23, item.info.type);
    EXPECT_EQ(7, item.info.subtype);
    EXPECT_EQ(i, item.row);
    EXPECT_EQ(i == 1, (item.info.flags & 0x0008) != 0);
  }
  // Clearing removes the rows but keeps the list object, which can still be asked for its count.
  object->ClearNames();
  EXPECT_EQ(0, object->ListData()->GetRows());
}

TEST(KeyExchange, FingerprintAndSealedPassword) {
  tRSAKey* pair = GenerateRSAKey(1024, 65537);
  ASSERT_NE(nullptr, pair);
  uint8_t e[128], n[128];
  // The lengths go in as the room in the buffers and come back as the bytes used. A 1024-bit
  // modulus fills all 128.
  int16_t eLength = sizeof e, nLength = sizeof n;
  ASSERT_EQ(0, KeyPartIntoBuffer(pair, kRSAPartE, e, &eLength));
  ASSERT_EQ(0, KeyPartIntoBuffer(pair, kRSAPartN, n, &nLength));
  ASSERT_EQ(128, nLength);
  CQVConnObject conn;
  auto* key = new CEncryptionServObject(&conn);
  // The object wipes the buffers it is handed, so it gets copies; the originals are needed again
  // for the digest below.
  std::vector<uint8_t> eCopy(e, e + eLength), nCopy(n, n + nLength);
  key->HandleFieldData(1100, 0, eCopy.data(), eLength, false, 122);
  key->HandleFieldData(1104, 0, nCopy.data(), nLength, false, 122);
  EXPECT_EQ(std::vector<uint8_t>(size_t(eLength), 0), eCopy) << "the received copy is wiped";

  // The fingerprint: MD5 of the modulus then the exponent, lower-case hexadecimal (OpenSSL).
  uint8_t joined[256];
  std::memcpy(joined, n, size_t(nLength));
  std::memcpy(joined + nLength, e, size_t(eLength));
  uint8_t digest[16];
  unsigned int digestLength = 0;
  ASSERT_EQ(1, EVP_Digest(joined, size_t(nLength + eLength), digest, &digestLength, EVP_md5(),
                          nullptr));
  char hex[33];
  // Each call writes two digits and a terminating zero, which the next pair overwrites; the last
  // zero takes the 33rd byte.
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  EXPECT_EQ(std::string(hex), key->Fingerprint());

  // Method 7: the sealed block opened with the private key and combined with the challenge
  // again gives the password as a length-prefixed string.
  const std::string challenge = "0123456789abcdef0123456789abcdef";
  const uint8_t password[] = {9, 'd', 'e', 'm', 'o', '-', 'p', 'a', 's', 's'};
  const std::string sealed = SealPasswordForLogin(*key, password, challenge);
  // The sealed block of 128 bytes is sent as hexadecimal text, two characters for each byte.
  ASSERT_EQ(256u, sealed.size());
  uint8_t block[128], plain[128];
  for (int i = 0; i < 128; ++i) block[i] = uint8_t(std::stoi(sealed.substr(size_t(2 * i), 2), nullptr, 16));
  // The whole block comes back, with no padding taken off, so the password sits at its very start.
  ASSERT_EQ(128, RSAPrivateDecrypt(128, block, plain, pair));
  // Combining is an exclusive or, so doing it a second time undoes it. It uses the characters of
  // the challenge as they are, not the bytes their hexadecimal digits would stand for.
  for (size_t i = 0; i < challenge.size(); ++i) plain[i] ^= uint8_t(challenge[i]);
  EXPECT_EQ(0, std::memcmp(plain, password, sizeof password));
  FreeRSAKey(pair);
}

// The settings document gets the server key's fingerprint through a temporary file renamed over
// it: a client killed at each step of the rewrite leaves the old document or the new one.
TEST(ConnSettings, FingerprintRewriteKilledAtEachStepLeavesOldOrNew) {
  // mkdtemp writes the final name over the X characters, so this must be an array that can be
  // changed.
  char folderName[] = "/tmp/qvs-settings-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folderName));
  const std::string path = std::string(folderName) + "/client.qvs";
  const std::string oldText = "CONNVIA tcp\nUSERID someone\nSRVPUBKEYFP 0123\nSERVER here\n";
  // The old fingerprint line is taken out and the new one goes to the end, so the position of the
  // line also tells the two documents apart.
  const std::string newText = "CONNVIA tcp\nUSERID someone\nSERVER here\nSRVPUBKEYFP abcd\n";
  auto read = [&] {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  int olds = 0, news = 0;
  killsteps::KillAtEachWriteStep(
      [&] {
        // Every round starts again from the old document with owner-only access, whatever the
        // round before it left behind.
        std::ofstream(path, std::ios::trunc) << oldText;
        ASSERT_EQ(0, chmod(path.c_str(), 0600));
      },
      [&] {
        CQVConnObject conn;
        if (conn.UseSettingsFile(path) != 0) return 1;
        return conn.StoreServerKeyFingerprint("abcd");
      },
      [&](bool finished) {
        const std::string text = read();
        if (text == oldText) {
          // The old text is acceptable only after a kill; a rewrite that ran to its end must have
          // replaced it.
          EXPECT_FALSE(finished);
          ++olds;
        } else {
          // Anything that is not the old text has to be the complete new one, so an empty or
          // half-written document fails here.
          EXPECT_EQ(newText, text);
          ++news;
          struct stat info{};
          ASSERT_EQ(0, stat(path.c_str(), &info));
          // The renamed file is a different file from the old one, so its owner-only mode has to
          // be set on it too and cannot be taken for granted.
          EXPECT_EQ(0600u, info.st_mode & 0777);
        }
      });
  // These counts make sure that the kills really fell on both sides of the rename; without them a
  // run that saw only one outcome would pass.
  EXPECT_GE(olds, 3) << "killed before the rename";
  EXPECT_GE(news, 1);
  std::filesystem::remove_all(folderName);
}

}  // namespace
