/*
 * Adapts and sends reply records. EngineSendReply works on a copy of the record: it translates the
 * result for the client's build, may trace object data, then picks the packed or unpacked port
 * call. SendErrorReply builds a bare record and enters through the SendReply seam, so
 * InstallReplyPath has to have run for it to come through here. The session in sgd supplies the
 * build, the link and the request's start tick, and may be null.
 */
#include "server/session/reply.h"

#include <cstring>

#include "base/format/zqconout.h"
#include "base/format/zqmisc.h"
#include "base/format/zqprintf.h"
#include "postoffice/report/report.h"
#include "postoffice/stats/avgstats.h"
#include "protocol/qvprecord.h"
#include "transport/link/dlink.h"
#include "transport/port/portapi.h"

int gRemoteConsoleAttached = 0;

namespace {

static_assert(kReplyRecordSize == kQVPRecordSize);

// Data-type names of the object-data trace, by data type.
constexpr const char* kDataTypeNames =
    "0 List Sh Env To Cc Body Att F Sub Name URec DF RF Bcc . . . . CG Form His . . eof . S "
    "File X A Sub . Style U Fwd Th ISD M t m s l DocEd File Item z x alias D crc i ES";

// Copied bytewise because a byte record gives no promise of alignment for a 16-bit read.
int16_t Word(const uint8_t* record, int offset) {
  int16_t value;
  memcpy(&value, record + offset, sizeof value);
  return value;
}

uint32_t ClientBuild() { return sgd != nullptr ? sgd->clientBuild : 0; }

// The result written back, the record otherwise as the caller built it.
void TranslateInto(int16_t code, uint8_t* record) {
  int32_t result = Word(record, 0);
  if (result != 0 && code != kReplyCodeObjData && code != kReplyCodeBroadcast)
    TranslateErrors(code, &result);
  const int16_t word = int16_t(result);
  memcpy(record, &word, sizeof word);
}

}  // namespace

void TranslateErrors(int16_t code, int32_t* result) {
  if (gDebugLevel >= 5) ZQprintf("Reply [%d] rc = %d\n", int(code), int(*result));
  int32_t r = *result;
  // The report carries the original number, which the client no longer sees: -5 is logged, then
  // sent as 1039.
  if (r < 0 || (r >= 4100 && r <= 4199)) {
    switch (r) {
      case 4105: r = 1048; break;
      case 4117: r = 1030; break;
      case 4119: r = 1070; break;
      default:
        ReportErr(int(r), "File Error on Reply %d", int(code));
        r = 1039;
        break;
    }
  }
  // These steps run after the file-layer mapping, on its outcome. For build 6000, 1002 becomes
  // 1104 and 1107 becomes 1030, while 1093 stays.
  const uint32_t build = ClientBuild();
  if (r == 1093 && build < 5312) r = 1042;
  if (r == 1002 && build >= 5817) r = 1104;
  if (r == 1107 && build <= 7000) r = 1030;
  *result = r;
}

void DumpObjData(const uint8_t* reply) {
  const int kind = Word(reply, 2);
  // Kinds 1 (List) and 44 (Item) leave no trace line.
  if (kind == 1 || kind == 44) return;
  // The kind-th word of the name list; "?" past its end.
  const char* name = "?";
  int nameLength = 1;
  if (kind >= 0) {
    const char* p = kDataTypeNames;
    // Each turn skips one name, so kind 3 lands on "Env". When the list runs out, p becomes an
    // empty string, which ends the loop and leaves "?".
    for (int i = 0; i < kind && *p != 0; ++i) {
      p = strchr(p, ' ');
      p = p == nullptr ? "" : p + 1;
    }
    if (*p != 0) {
      name = p;
      const char* end = strchr(p, ' ');
      nameLength = end == nullptr ? int(strlen(p)) : int(end - p);
    }
  }
  char text[16] = {};
  // At most 15 bytes go into the zeroed 16, so the text stays terminated.
  memcpy(text, name, size_t(nameLength < 15 ? nameLength : 15));
  ZQprintf(" objdata [%d,%d] %d %s\n", int(Word(reply, 0)), int(Word(reply, 4)), kind, text);
}

int EngineSendReply(uint32_t link, int16_t code, const uint8_t* record, int32_t packedLength) {
  uint8_t reply[kReplyRecordSize];
  memcpy(reply, record, sizeof reply);
  TranslateInto(code, reply);
  const bool packed = packedLength >= 0;
  // An attached remote console silences the trace of unpacked object data only; packed data is
  // traced either way.
  if (gDebugLevel >= 4 && code == kReplyCodeObjData && (packed || gRemoteConsoleAttached == 0))
    DumpObjData(reply);
  if (link == 0) return 0;
  if (packed) return QVPSendPacked(tLinkCB(link), code, reply, packedLength, 1);
  // Tick 0 means nothing to time. Clearing it after the first unpacked reply keeps later ones of
  // the same request out of the average: a request at 1000 answered at 1012 adds 12 once.
  if (sgd != nullptr && sgd->requestTick != 0) {
    ReqTimeStats.AddF(double(ZQTickCount() - sgd->requestTick));
    sgd->requestTick = 0;
  }
  return QVPSend(tLinkCB(link), code, reply, 1);
}

void InstallReplyPath() { EngineSetReplyProc(&EngineSendReply); }

int SendErrorReply(int16_t code, int16_t result) {
  uint8_t reply[kReplyRecordSize] = {};
  memcpy(reply, &result, sizeof result);
  return SendReply(sgd != nullptr ? sgd->qvpLink : 0, code, reply);
}

void ReportPktStats() {
  if (sgd == nullptr || sgd->qvpLink == 0) return;
  uint32_t state = 0;
  tQVPStatus status;
  (void)QVPStatus(tLinkCB(sgd->qvpLink), &state, &status);
  const uint32_t* n = status.stats;
  // The counters are uint32_t, so each is cast to the long that %ld reads from the argument list.
  Report("Pkt: %ld tx %ld to %ld nak %ld rx %ld err %ld dup %ld oos", long(n[CDLink::kStatAcks]),
         long(n[CDLink::kStatTimeouts]), long(n[CDLink::kStatNacks]),
         long(n[CDLink::kStatIntact]), long(n[CDLink::kStatBadCheck]),
         long(n[CDLink::kStatDuplicates]), long(n[CDLink::kStatOutOfWindow]));
}
