/*
 * Puts a plain function interface over link objects: a caller holds a handle, and a link call
 * checks it, finds the object behind it and passes the work on. QVPBegin registers the link and
 * session makers for the port types and then sizes the pipe table. Packet calls go through Link,
 * which gives null for a bad handle as well as for a link without a packet layer, so both end in
 * the same error or default value. Output a caller has asked to gather is pushed out when that
 * caller idles, receives or waits for input. Port strings, keyword values and network addresses
 * are handled by helpers that need no link.
 */
#include "transport/port/portapi.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "base/format/zqprintf.h"
#include "protocol/qvpconvert.h"
#include "protocol/qvprecord.h"
#include "task/zqtask.h"
#include "transport/pipes/dlpipe.h"
#include "transport/pipes/pipetable.h"
#include "transport/pipes/serpipe.h"
#include "transport/isdn/sercapi.h"
#include "transport/link/dlserial.h"
#include "transport/link/qvpcheck.h"
#include "transport/link/qvpclock.h"
#include "transport/link/qvpconst.h"
#include "transport/serial/serwin.h"
#include "transport/serial/sessmdm.h"
#include "transport/tapi/sertapi.h"
#include "transport/tcp/serwtcp.h"
#include "transport/link/sessqvp.h"
#include "transport/tcp/sesswtcp.h"
#include "transport/datagram/dlddp.h"
#include "transport/datagram/dlipx.h"
#include "transport/datagram/dludp.h"
#include "transport/datagram/sessddp.h"
#include "transport/datagram/sessipx.h"
#include "transport/datagram/sessudp.h"

namespace {

// The makers use nothrow new, so running out of memory shows as a null result and not as an
// exception.
CSessQVPBase* MakePipeSession(tPortIOType) { return new (std::nothrow) CSessQVP; }
CSessQVPBase* MakeModemSession(tPortIOType) { return new (std::nothrow) CSessMdm; }
CDLink* MakeSerialLink(tPortIOType) { return new (std::nothrow) CDLSerial; }
CDLink* MakeStreamLink(tPortIOType) { return new (std::nothrow) CDLStrm; }

// Port type 0: the in-process pipe.
const tQVPPortClasses kPipeClasses{&QVPMakePipeLink, &MakePipeSession, nullptr, nullptr, nullptr};
// Port types 4 (serial line: the COM-port driver), 13 (Int14) and 14 (NASI): the modem session
// over serial framing; the session refuses the types whose line driver is not here.
const tQVPPortClasses kSerialClasses{&MakeSerialLink, &MakeModemSession, nullptr, nullptr,
                                     nullptr};
// Port type 8: TCP with stream framing; 9: TCP with serial framing.
const tQVPPortClasses kTCPStreamClasses{&MakeStreamLink, &QVPNewTCPSession, &QVPTCPTakeConnection,
                                        &QVPTCPOpenOnConnection, &QVPTCPDropConnection};
// Differs from the type 8 table only in the link maker; the session and the three connection hooks
// are the same.
const tQVPPortClasses kTCPSerialClasses{&MakeSerialLink, &QVPNewTCPSession, &QVPTCPTakeConnection,
                                        &QVPTCPOpenOnConnection, &QVPTCPDropConnection};

// Port type 18: ISDN through CAPI, the ISDN session over serial framing.
const tQVPPortClasses kCapiClasses{&MakeSerialLink, &QVPNewCapiSession, nullptr, nullptr, nullptr};

// Port type 16: a telephony line's modem call, the telephony session over serial framing.
const tQVPPortClasses kTapiClasses{&MakeSerialLink, &QVPNewTapiSession, nullptr, nullptr, nullptr};

// Port type 15: the local stream pipe with stream framing.
const tQVPPortClasses kLocalPipeClasses{&MakeStreamLink, &QVPNewPipeSession, nullptr, nullptr,
                                        nullptr};

// Port type 19: UDP datagrams.
const tQVPPortClasses kUDPClasses{&QVPMakeUDPLink, &QVPMakeUDPSession, nullptr, nullptr, nullptr};

// Port type 5: IPX datagrams carried in UDP.
const tQVPPortClasses kIPXClasses{&QVPMakeIPXLink, &QVPMakeIPXSession, nullptr, nullptr, nullptr};

// Port types 1 and 6: AppleTalk datagrams carried in UDP.
const tQVPPortClasses kDDPClasses{&QVPMakeDDPLink, &QVPMakeDDPSession, nullptr, nullptr, nullptr};

// Called by QVPBegin with the slot count. QVPSetPipeTableSizer may replace it, and a null here
// makes QVPBegin skip the sizing and return 0.
int (*gPipeTableSizer)(uint32_t) = &QVPInitPipeTable;

// The link block behind a handle after the handle check (with its message), or null.
CQVP* Block(tLinkCB handle) {
  // QVPIsValid comes first because it prints why a handle is refused; the second check below only
  // fetches the object.
  if (QVPIsValid(handle) == 0) return nullptr;
  CQVP* qvp = nullptr;
  (void)QVPCheckLink(handle, &qvp);
  return qvp;
}

// The packet data link behind a handle after the handle check, or null.
CDLink* Link(tLinkCB handle) {
  CQVP* qvp = Block(handle);
  // A valid handle can still give null here, when the object has no link or its link is not a
  // packet data link. Callers of Link therefore need one null test for all these cases.
  return qvp == nullptr || qvp->link == nullptr ? nullptr : qvp->link->AsDataLink();
}

// Bytes before the payload: byte 3 holds the code, bytes 4 and 5 the checksum with its high byte
// first, and byte 6 the payload length. QVPSendPacket leaves bytes 0 to 2 zero.
constexpr uint32_t kProtocol1Header = 7;
// Dividing QVPTicks by this gives whole seconds.
constexpr uint32_t kSecondsTicks = 60;
constexpr uint32_t kWaitDLSeconds = 4;

}  // namespace

void QVPInstallPortTypes() {
  QVPSetPortClasses(0, &kPipeClasses);
  // Types 4, 13 and 14 share one class table, but only type 4 gets a line driver maker here.
  QVPSetSerDriverMaker(4, &QVPNewSerWin);
  for (tPortIOType type : {4, 13, 14}) QVPSetPortClasses(type, &kSerialClasses);
  QVPSetPortClasses(8, &kTCPStreamClasses);
  QVPSetPortClasses(9, &kTCPSerialClasses);
  QVPSetPortClasses(15, &kLocalPipeClasses);
  QVPSetPortClasses(19, &kUDPClasses);
  QVPSetPortClasses(5, &kIPXClasses);
  for (tPortIOType type : {1, 6}) QVPSetPortClasses(type, &kDDPClasses);
  QVPSetPortClasses(18, &kCapiClasses);
  QVPSetPortClasses(16, &kTapiClasses);
}

int QVPIsValid(tLinkCB link) {
  // Small values, 0 among them, are refused by number alone, before any lookup.
  if (link < 0xFFFF) {
    ZQprintf("QVP: Reference to invalid or NULL LCB (%08lXh).\n", static_cast<unsigned long>(link));
    return 0;
  }
  switch (QVPCheckLink(link, nullptr)) {
    case tLinkCheck::kValid:
      return 1;
    case tLinkCheck::kDisposed:
      ZQprintf("QVP: Reference to deallocated LCB (%08lXh).\n", static_cast<unsigned long>(link));
      return 0;
    case tLinkCheck::kInvalid:
      break;
  }
  // Reached only for kInvalid, as the other two results return inside the switch. It prints the
  // handle beside the signature found for it.
  ZQprintf("QVP: Invalid LCB (%08lXh != %08lXh).\n", static_cast<unsigned long>(link),
           static_cast<unsigned long>(QVPLinkSignature(link)));
  return 0;
}

namespace {

// A caller whose writes are gathered until its next idle step takes that step now.
void PushGathered(tLinkCB link) {
  // Goes through Link again, so a session without a packet link is skipped here and still gets its
  // idle step in QVPIdle.
  CDLink* dl = Link(link);
  if (dl != nullptr && dl->GathersUntilIdle()) dl->PushOutput();
}

}  // namespace

int QVPIdle(tLinkCB link) {
  CQVP* qvp = Block(link);
  if (qvp == nullptr) return kQVPErrLinkFailed;
  // The push must come before the idle step, since a gathering caller counts on this call to send
  // what it has written.
  PushGathered(link);
  return qvp->Idle();
}

bool QVPWaitsForInput(tLinkCB link) {
  CDLink* dl = Link(link);
  if (dl == nullptr) return false;
  // The caller waits for the peer: what the link gathered goes now.
  dl->PushOutput();
  return dl->WaitsForInput();
}

// False also stands for a bad handle, so a caller can't take false as proof that input is there.
bool QVPInputQuiet(tLinkCB link) {
  const CDLink* dl = Link(link);
  return dl != nullptr && dl->InputQuiet();
}

void QVPPushOutput(tLinkCB link) {
  if (CDLink* dl = Link(link)) dl->PushOutput();
}

void QVPGatherUntilIdle(tLinkCB link, int on) {
  if (CDLink* dl = Link(link)) dl->GatherUntilIdle(on != 0);
}

int QVPStatus(tLinkCB link, uint32_t* state, tQVPStatus* record) {
  CQVP* qvp = Block(link);
  return qvp == nullptr ? kQVPErrLinkFailed : qvp->Status(state, record);
}

int QVPSend(tLinkCB link, int code, const void* record, int reply) {
  return QVPSendPacked(link, code, record, -1, reply);
}

int QVPSendPacked(tLinkCB link, int code, const void* record, int32_t packedLength, int reply) {
  CDLink* dl = Link(link);
  if (dl == nullptr) return kQVPErrLinkFailed;
  return dl->XmitPacket(code, packedLength, static_cast<const uint8_t*>(record), nullptr, 0, reply,
                        0);
}

int QVPReceive(tLinkCB link, int* code, void* record, int* reply) {
  int localCode = 0, localReply = 0;
  if (code == nullptr) code = &localCode;
  if (reply == nullptr) reply = &localReply;
  *code = 0;
  *reply = 0;
  CDLink* dl = Link(link);
  if (dl == nullptr) return kQVPErrLinkFailed;
  // A request still being gathered would keep the peer from answering, so it goes out before the
  // caller looks for the reply.
  if (dl->GathersUntilIdle()) dl->PushOutput();
  return dl->RcvPacket(code, static_cast<uint8_t*>(record), reply);
}

int QVPClose(tLinkCB link) {
  CQVP* qvp = Block(link);
  return qvp == nullptr ? kQVPErrLinkFailed : qvp->Close();
}

void QVPHangUp(tLinkCB link) {
  CDLink* dl = Link(link);
  // A dynamic_cast of a null pointer gives null, so a bad handle falls through both casts and the
  // function does nothing. A datagram link hangs up itself; for a serial link the TCP driver is
  // closed, and a driver that is not TCP is left alone.
  if (auto* datagram = dynamic_cast<CDLDatagram*>(dl)) {
    datagram->HangUp();
    return;
  }
  auto* serial = dynamic_cast<CDLSerial*>(dl);
  CDLDriver* driver = serial != nullptr ? serial->Driver() : nullptr;
  if (CSerWTCP* tcp = driver != nullptr ? driver->AsTCP() : nullptr) tcp->Close(1);
}

int QVPDispose(tLinkCB link) {
  // The check is made for its message and for the error code; the disposal itself works on the
  // handle.
  if (Block(link) == nullptr) return kQVPErrLinkFailed;
  return QVPDisposeLink(link);
}

uint32_t QVPPacketSize(tLinkCB link) {
  CDLink* dl = Link(link);
  return dl == nullptr ? 0 : dl->NegotiatedSize();
}

void QVPSetPipeTableSizer(int (*sizer)(uint32_t)) { gPipeTableSizer = sizer; }

int QVPBegin(const char* text) {
  // These defaults hold for keywords the text does not name, and for a null text. The table below
  // takes its offsets from this struct, so fields may move but must keep their types.
  struct tBeginParms {
    int16_t netBufs = 8;
    int16_t netQ = 1;
    int16_t eNet = 0;
  } parms;
  static const tKeyWordList kKeywords[] = {
      {"NETBUFS", kKWShort, offsetof(tBeginParms, netBufs), 0, 0},
      {"NETQ", kKWShort, offsetof(tBeginParms, netQ), 0, 0},
      {"ENET", kKWShort, offsetof(tBeginParms, eNet), 0, 0},
      {"", 0, 0, 0, 0},
  };
  if (text != nullptr) KWStrToStruct(text, kKeywords, &parms, 0, nullptr);
  QVPInstallPortTypes();
  // A negative NETQ becomes 0 slots instead of wrapping to a huge unsigned count: -3 gives 0, 4
  // gives 4.
  uint32_t slots = parms.netQ > 0 ? static_cast<uint32_t>(parms.netQ) : 0;
  // The port types are already installed here, so an error from the sizer does not undo them.
  return gPipeTableSizer != nullptr ? gPipeTableSizer(slots) : 0;
}

int QVPEnd() { return 0; }

void QVPDebug(tLinkCB link, const char* text) {
  if (CQVP* qvp = Block(link)) qvp->Debug(text);
}

int QVPSetEncryptionTypeAndKeyBytes(tLinkCB link, uint32_t type, const uint8_t* txKey,
                                    size_t txLength, const uint8_t* rxKey, size_t rxLength) {
  CDLink* dl = Link(link);
  // A bad handle is reported as kQVPErrBadKey here, not as kQVPErrLinkFailed as in the send and
  // receive calls.
  if (dl == nullptr) return kQVPErrBadKey;
  return dl->SetEncryptionTypeAndKeyBytes(type, txKey, txLength, rxKey, rxLength);
}

uint32_t QVPGetEncryptionType(tLinkCB link) {
  CDLink* dl = Link(link);
  return dl == nullptr ? 0 : dl->CipherType();
}

void QVPGetSupportedEncryptionTypes(int32_t level, uint32_t* preferred, uint32_t* acceptable) {
  // Start values for level 3 and for levels the switch does not list: Legacy preferred, all three
  // accepted. Level 1 narrows the accepted set, but the widening below brings it back to all
  // three.
  uint32_t prefer = kQVPCipherLegacy;
  uint32_t accept = kQVPCipherNone | kQVPCipherLegacy | kQVPCipherCAST;
  switch (level) {
    case 0:
      prefer = kQVPCipherNone;
      accept = kQVPCipherNone;
      break;
    case 1:
      accept = kQVPCipherNone | kQVPCipherLegacy;
      break;
    case 2:
      prefer = kQVPCipherCAST;
      accept = kQVPCipherCAST;
      break;
    case 4:
      accept = kQVPCipherLegacy | kQVPCipherCAST;
      break;
    default:
      break;
  }
  // CAST is at least as good as Legacy, Legacy at least as good as None.
  if ((accept & kQVPCipherNone) != 0) accept |= kQVPCipherLegacy;
  // The order of the two tests matters, because the first may add the Legacy bit that this one
  // looks at. Level 0 starts with None alone, gains Legacy, then CAST; level 2 starts with CAST
  // alone and stays so.
  if ((accept & kQVPCipherLegacy) != 0) accept |= kQVPCipherCAST;
  if (preferred != nullptr) *preferred = prefer;
  if (acceptable != nullptr) *acceptable = accept;
}

int32_t QVPGetDLEncryptionParm(tLinkCB link) {
  CDLink* dl = Link(link);
  return dl == nullptr ? 1 : dl->Config().encrypt;
}

void QVPGetKWParm(const char* keyword, const char* text, uint8_t* out, int most) {
  if (out == nullptr) return;
  // Leaves an empty length-prefixed string, so each later early return gives the caller a valid
  // result.
  out[0] = 0;
  if (keyword == nullptr || text == nullptr) return;
  // One length byte can count no more than 255 characters.
  if (most > 255) most = 255;
  if (most < 0) most = 0;
  // Zeroed, so the second row has an empty keyword and ends the table, as the closing rows of the
  // other tables do.
  tKeyWordList table[2] = {};
  std::snprintf(table[0].keyword, sizeof table[0].keyword, "%s", keyword);
  // A keyword longer than a table row holds matches nothing.
  if (std::strlen(keyword) >= sizeof table[0].keyword) return;
  table[0].kind = kKWPString;
  table[0].offset = 0;
  table[0].capacity = static_cast<int16_t>(most);
  KWStrToStruct(text, table, out, 0, nullptr);
}

int CfgRecToStruct(const tCfgRec* cfg, const tKeyWordList* table, void* record) {
  if (cfg == nullptr) return 0;
  if (cfg->connection != nullptr) KWStrToStruct(cfg->connection, table, record, 0, nullptr);
  // Settings are read after the connection string into the same record, so they are applied over
  // what that string stored.
  if (cfg->settings != nullptr) KWStrToStruct(cfg->settings, table, record, 0, nullptr);
  return 0;
}

void QVPTwoWay(tLinkCB link, int on) {
  // Any nonzero argument is stored as the single bit 0x80, not as the value passed.
  if (CDLink* dl = Link(link)) dl->twoWay = on != 0 ? 0x80 : 0;
}

void QVPSetServerVersion(tLinkCB link, int32_t version) {
  if (CDLink* dl = Link(link)) dl->SetServerVersion(version);
}

int32_t QVPGetServerVersion(tLinkCB link) {
  CDLink* dl = Link(link);
  return dl == nullptr ? 0 : dl->GetServerVersion();
}

void QVPSetClientVersion(tLinkCB link, int32_t version) {
  if (CDLink* dl = Link(link)) dl->SetClientVersion(version);
}

int32_t QVPGetClientVersion(tLinkCB link) {
  CDLink* dl = Link(link);
  return dl == nullptr ? 0 : dl->GetClientVersion();
}

void QVPSetUserData(tLinkCB link, uint32_t value) {
  if (CDLink* dl = Link(link)) dl->userData = value;
}

uint32_t QVPGetUserData(tLinkCB link) {
  CDLink* dl = Link(link);
  // A result of 0 may be a stored 0 or a bad handle; the two look alike.
  return dl == nullptr ? 0 : dl->userData;
}

int QVPWaitDL(tLinkCB link) {
  CDLink* dl = Link(link);
  if (dl == nullptr) return kQVPErrLinkFailed;
  // Both times are cut to whole seconds, so the limit is between just over 3 and 4 seconds. A
  // start at tick 119 counts as second 1 and gives up at tick 300, second 5, after 181 ticks; a
  // start at tick 60 waits the full 240.
  uint32_t start = QVPTicks() / kSecondsTicks;
  // Gathered output has to be handed over first, or the loop would wait on bytes that had not been
  // sent.
  dl->PushOutput();
  while (!dl->TxDone()) {
    GiveUpCPU();
    if (QVPTicks() / kSecondsTicks - start >= kWaitDLSeconds) return kQVPErrLinkFailed;
  }
  return 0;
}

int QVPGetAddrStr(tLinkCB link, int kind, char* text, size_t room) {
  // Cleared before the link check, so the caller has a terminated string even on failure.
  if (text != nullptr && room != 0) text[0] = '\0';
  CDLink* dl = Link(link);
  if (dl == nullptr) return kQVPErrLinkFailed;
  return dl->GetAddrStr(kind, text, room);
}

int QVPSendPacket(tLinkCB link, int code, void* record, int32_t length, int reply) {
  CDLink* dl = Link(link);
  if (dl == nullptr) return kQVPErrLinkFailed;
  if (record == nullptr || length < 0 || length > static_cast<int32_t>(kQVPProtocol1MaxPayload)) {
    return kQVPErrBadKey;
  }
  uint8_t packet[kProtocol1Header + kQVPProtocol1MaxPayload] = {};
  packet[3] = static_cast<uint8_t>(code);
  packet[6] = static_cast<uint8_t>(length);
  auto* bytes = static_cast<uint8_t*>(record);
  // The conversion works in the caller's own record, which is therefore changed on return; sending
  // the same record twice would convert it twice.
  if (reply != 0) QVConvertReply(bytes, code);
  else QVConvertRequest(bytes, code);
  std::memcpy(packet + kProtocol1Header, bytes, static_cast<size_t>(length));
  uint32_t total = kProtocol1Header + static_cast<uint32_t>(length);
  // Taken while bytes 4 and 5 are still zero, which is why QVPGetPacket clears them before it
  // compares. A sum of 0x1234 is stored as 0x12, then 0x34.
  uint16_t sum = CalcCS(packet, total);
  packet[4] = static_cast<uint8_t>(sum >> 8);
  packet[5] = static_cast<uint8_t>(sum);
  int err = dl->SendPacket(packet, total);
  // A busy link is reported as success, so a caller does not see that state.
  return err == kQVPErrBusy ? 0 : err;
}

int QVPGetPacket(tLinkCB link, int* code, void* record) {
  int localCode = 0;
  if (code == nullptr) code = &localCode;
  *code = 0;
  CDLink* dl = Link(link);
  if (dl == nullptr) return kQVPErrLinkFailed;
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  if (int err = dl->GetPacket(&buffer, &length)) return err;
  // No packet is not an error: the result is 0 and the code stays 0. A packet that is too short or
  // has a wrong checksum ends the same way, so the code tells whether a record arrived.
  if (buffer == nullptr) return 0;
  auto* out = static_cast<uint8_t*>(record);
  // The whole record is cleared, so it must have room for kQVPRecordSize bytes however short the
  // packet is. Fields beyond a short payload then read as zero.
  if (out != nullptr) std::memset(out, 0, kQVPRecordSize);
  if (length >= kProtocol1Header) {
    uint16_t received = static_cast<uint16_t>((buffer[4] << 8) | buffer[5]);
    buffer[4] = buffer[5] = 0;
    // With 10 bytes received and 20 announced, 3 are copied: 10 less the header of 7. The checksum
    // below covers all bytes received, not just the announced ones.
    uint32_t payload = buffer[6];
    // The announced length counts only as far as bytes arrived.
    if (payload > length - kProtocol1Header) payload = length - kProtocol1Header;
    if (CalcCS(buffer, length) == received) {
      if (out != nullptr) std::memcpy(out, buffer + kProtocol1Header, payload);
      *code = buffer[3];
    }
  }
  // The buffer belongs to the link, so it goes back on the good and the rejected path alike, after
  // the last use of its bytes.
  dl->RlsBuf(buffer);
  return 0;
}

int QVPCompareNetAddr(const tQVNetAddr* a, const tQVNetAddr* b, int comparePorts) {
  // Two nulls are equal, and a null sorts after any address.
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? 1 : -1);
  if (a->length != b->length) return a->length < b->length ? -1 : 1;
  if (a->family != b->family) return a->family < b->family ? -1 : 1;
  if (a->family == kQVNetIP) {
    uint32_t ipA = 0, ipB = 0;
    // For IP only the address at byte 4 and, if asked, the port at byte 2 count; other bytes are
    // ignored. The values are loaded in the machine's own byte order, so the sign gives a steady
    // order but not necessarily the numeric one.
    std::memcpy(&ipA, a->bytes + 4, sizeof ipA);
    std::memcpy(&ipB, b->bytes + 4, sizeof ipB);
    if (ipA != ipB) return ipA < ipB ? -1 : 1;
    if (comparePorts == 0) return 0;
    uint16_t portA = 0, portB = 0;
    std::memcpy(&portA, a->bytes + 2, sizeof portA);
    std::memcpy(&portB, b->bytes + 2, sizeof portB);
    return portA == portB ? 0 : (portA < portB ? -1 : 1);
  }
  // A length beyond the address bytes compares the bytes there are.
  size_t n = a->length < sizeof a->bytes ? a->length : sizeof a->bytes;
  int r = std::memcmp(a->bytes, b->bytes, n);
  return r == 0 ? 0 : (r < 0 ? -1 : 1);
}

int QVPEnumPorts(tPortIOType type, tQVPEnumPortsFn callback, uintptr_t user) {
  // The same error is returned with or without the closing call, so the callback, not the result,
  // shows that the type was recognised.
  if (type != 16 && type != 18) return kQVPErrBadPortType;
  // No line system of either kind is built: only the closing call.
  if (callback != nullptr) callback(nullptr, type, type == 16 ? -1 : 0, user, 0, 0);
  return kQVPErrBadPortType;
}

void QVPBuildPortStr(tPortIOType type, char* text, size_t room, uint32_t first, uint32_t second) {
  if (text == nullptr || (type != 16 && type != 18)) return;
  // The string is built apart because text is both the input name and the output. For type 16,
  // "Line" with 3 and 255 becomes "Line#3#FF"; for type 18, "Ctrl" with 2 and 5 becomes
  // "ISDN2:Ctrl#5".
  char result[600];
  if (type == 16) {
    std::snprintf(result, sizeof result, "%.255s#%lu#%lX", text, static_cast<unsigned long>(first),
                  static_cast<unsigned long>(second));
  } else {
    if (room > 255) room = 255;
    std::snprintf(result, sizeof result, "ISDN%lu:%.255s#%lu", static_cast<unsigned long>(first),
                  text, static_cast<unsigned long>(second));
  }
  size_t length = std::strlen(result);
  if (length > room) {
    // A result that does not fit is dropped whole, since a cut one would parse back to other
    // numbers.
    text[0] = '\0';
    return;
  }
  std::memcpy(text, result, length + 1);
}

namespace {

// Stops at the first character that is no digit of the base, so "12x" gives 12 in base 10 and an
// empty string gives 0. Larger numbers keep their low 32 bits.
uint32_t ParseNumber(const char* text, int base) {
  unsigned long value = 0;
  for (; *text != '\0'; ++text) {
    int digit;
    char c = *text;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else break;
    value = (value * static_cast<unsigned long>(base) + static_cast<unsigned long>(digit)) &
            0xFFFFFFFFul;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

// Undoes QVPBuildPortStr and cuts the text down to the bare name in place. "Line#3#FF" of type 16
// gives 3, 255 and "Line". Parts that are missing leave their number at 0.
void QVPParsePortStr(tPortIOType type, char* text, uint32_t* first, uint32_t* second) {
  uint32_t one = 0, two = 0;
  if (text != nullptr && (type == 16 || type == 18)) {
    // Searching from the right lets the name itself contain '#', as the numbers are at the end.
    char* last = std::strrchr(text, '#');
    if (last != nullptr) {
      two = ParseNumber(last + 1, type == 16 ? 16 : 10);
      *last = '\0';
    }
    if (type == 16) {
      if (last != nullptr) {
        // The last part has been cut off by now, so this finds the separator before the first
        // number.
        char* before = std::strrchr(text, '#');
        if (before != nullptr) {
          one = ParseNumber(before + 1, 10);
          *before = '\0';
        }
      }
    } else if (std::strlen(text) >= 5 && std::strncmp(text, "ISDN", 4) == 0) {
      char* colon = std::strchr(text + 4, ':');
      if (colon != nullptr) {
        one = ParseNumber(text + 4, 10);
        // Source and target overlap, hence memmove; the extra byte carries the terminator.
        // "ISDN2:Ctrl" becomes "Ctrl", while a text without a colon stays as it is.
        std::memmove(text, colon + 1, std::strlen(colon + 1) + 1);
      }
    }
  }
  if (first != nullptr) *first = one;
  if (second != nullptr) *second = two;
}

int QVPRunModemsCP() { return 1017; }
