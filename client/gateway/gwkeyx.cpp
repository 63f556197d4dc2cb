/*
 * Runs this side of the key exchange. It gathers the peer's cipher offer and RSA public key from a
 * form sent in blocks, has the key checked, sends a random half sealed with it, and combines that
 * half with the peer's to key the link. GWKeyExchangeData takes the packets; the state it hangs on
 * the control block orders the steps through two flags: the peer's half is taken only after sent,
 * and data after done is ignored. GWKeyExchangeFree wipes and releases that state.
 */
#include "client/gateway/gwkeyx.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "base/mem/zqbyteorder.h"
#include "client/conn/connobj.h"
#include "client/gateway/gwcb.h"
#include "client/gateway/gwclient.h"
#include "client/request/copyrec.h"
#include "client/request/fieldvalue.h"
#include "protocol/qvprecord.h"
#include "transport/link/qvpcipher.h"
#include "transport/link/rsakey.h"
#include "transport/port/portapi.h"

// The state of one exchange, kept across packets because the form may take several. It starts
// zeroed, so a field that never came shows as an offer or length of 0, which EndOfForm refuses.
struct tGWKeyExchange {
  CCopyRec records;
  uint32_t offered = 0;
  uint8_t exponent[128] = {};
  int32_t exponentLength = 0;
  uint8_t modulus[128] = {};
  int32_t modulusLength = 0;
  uint8_t mine[128] = {};  // this side's half, sent sealed
  bool sent = false;
  bool done = false;
};

namespace {

constexpr int16_t kUpdate = 9;
constexpr int16_t kFieldCipher = 1000;
constexpr int16_t kFieldExponent = 1100;
constexpr int16_t kFieldModulus = 1104;
constexpr int16_t kFieldPeerHalf = 1200;
constexpr int16_t kFieldOwnHalf = 1201;
constexpr int16_t kFormRecords = 20;
constexpr int16_t kValueLong = 14;
constexpr int16_t kValueBytes = 122;
constexpr int32_t kHalf = 128;

// Created at the first packet; null when memory is short, which the caller turns into
// kGWCNoMemory.
tGWKeyExchange* State(tGCB* gcb) {
  if (gcb->keyExchange == nullptr) gcb->keyExchange = new (std::nothrow) tGWKeyExchange();
  return gcb->keyExchange;
}

// A byte value into its buffer when it fits; false otherwise.
bool TakeBytes(const tFieldValue& value, uint8_t* out, int32_t room, int32_t* length) {
  if (value.type != kValueBytes || value.bytes.empty() || int32_t(value.bytes.size()) > room)
    return false;
  std::memcpy(out, value.bytes.data(), value.bytes.size());
  *length = int32_t(value.bytes.size());
  return true;
}

void TakeField(tGWKeyExchange* k, int16_t field, const uint8_t* body, int32_t length) {
  tFieldValue value;
  // A value that doesn't unpack, or has the wrong type or size, is dropped without an error here.
  // The gap shows in EndOfForm, once the form is complete.
  if (UnPackFieldValue(body, length, 10000, 10000, &value) != 0) return;
  switch (field) {
    case kFieldCipher:
      if (value.type == kValueLong && value.bytes.size() == 4)
        std::memcpy(&k->offered, value.bytes.data(), 4);
      break;
    case kFieldExponent:
      (void)TakeBytes(value, k->exponent, sizeof k->exponent, &k->exponentLength);
      break;
    case kFieldModulus:
      (void)TakeBytes(value, k->modulus, sizeof k->modulus, &k->modulusLength);
      break;
    default:
      break;
  }
  OPENSSL_cleanse(value.bytes.data(), value.bytes.size());
}

// This side's half sealed with the peer's key (raw RSA of the modulus' length).
bool Seal(const tGWKeyExchange& k, uint8_t* sealed) {
  tRSAKey* key = NewRSAKey();
  if (key == nullptr) return false;
  // The steps stop at the first failure, yet all paths reach FreeRSAKey. The result must be
  // exactly 128 bytes, the size of the caller's buffer.
  const bool ok = SetKeyPartFromBytes(key, kRSAPartE, k.exponent, k.exponentLength) == 0 &&
                  SetKeyPartFromBytes(key, kRSAPartN, k.modulus, k.modulusLength) == 0 &&
                  RSAPublicEncrypt(kHalf, k.mine, sealed, key) == kHalf;
  FreeRSAKey(key);
  return ok;
}

// An update of form -9 (not awaited: the peer's half answers it): one value of the type.
void SendUpdate(tGCB* gcb, int16_t field, int16_t type, const uint8_t* value, size_t length) {
  tReqData request = {};
  request.SetS16(0, kGWKeyFormID);
  request.SetS16(2, field);
  // The length counts the two type bytes as well. For a sealed half of 128 bytes it is 130: the
  // type 122 goes to bytes 10 and 11 as 0 and 122, and the value fills bytes 12 to 139.
  request.SetU16(8, uint16_t(length + 2));
  request.bytes[10] = uint8_t(uint16_t(type) >> 8);
  request.bytes[11] = uint8_t(type & 0xFF);
  std::memcpy(request.bytes + 12, value, length);
  (void)QVPSend(gcb->link, kUpdate, request.bytes, 0);
  OPENSSL_cleanse(request.bytes, sizeof request.bytes);
}

// The whole form is in: the cipher chosen, the key checked against its pin, this side's half
// sealed and sent with the choice.
int EndOfForm(tGCB* gcb, tGWKeyExchange* k) {
  // TakeBytes accepts shorter moduli, but the sealing works on 128 bytes throughout, so a modulus
  // of 64 bytes ends the exchange here.
  if ((k->offered & kQVPCipherCAST) == 0 || k->modulusLength != kHalf || k->exponentLength == 0)
    return kGWNoCipher;
  const std::string fingerprint =
      ServerKeyFingerprint(k->modulus, k->modulusLength, k->exponent, k->exponentLength);
  const tGWScanServices& services = GWScanServices();
  const int pinned =
      services.peerKey != nullptr ? services.peerKey(gcb, fingerprint.c_str()) : kGWNoCipher;
  // Checked before the half is made, so nothing is sealed or sent under a refused key. Without a
  // peerKey service the answer is a refusal too.
  if (pinned != 0) return pinned;
  if (RAND_bytes(k->mine, kHalf) != 1) return kGWNoCipher;
  // Raw RSA needs a number smaller than the modulus. A first byte of 0xC5 becomes 0x45, which puts
  // the half under 2^1023, less than a 1024-bit modulus with its top bit set.
  k->mine[0] &= 0x7F;  // below the modulus
  uint8_t sealed[kHalf];
  if (!Seal(*k, sealed)) return kGWNoCipher;
  SendUpdate(gcb, kFieldOwnHalf, kValueBytes, sealed, kHalf);
  uint8_t choice[4] = {uint8_t(kQVPCipherCAST >> 24), uint8_t(kQVPCipherCAST >> 16),
                       uint8_t(kQVPCipherCAST >> 8), uint8_t(kQVPCipherCAST)};
  SendUpdate(gcb, kFieldCipher, kValueLong, choice, sizeof choice);
  // From here on further form blocks are ignored, so the half can't be replaced while the peer's
  // answer is on its way.
  k->sent = true;
  return 0;
}

// The peer's half: both halves combined, K[1..63] transmits and K[64..126] receives here (the
// peer the other way round).
int Install(tGCB* gcb, tGWKeyExchange* k, const uint8_t* reply) {
  const int32_t count = ZQGetLE16(reply + ObjData::kDataSize) & ObjData::kCountMask;
  tFieldValue value;
  // The count comes from the packet; this keeps the read inside the record.
  const int32_t most = std::min<int32_t>(count, kQVPRecordSize - ObjData::kData);
  // Before sent is set, mine is still zero and the combined key would be the peer's half alone.
  if (!k->sent || UnPackFieldValue(reply + ObjData::kData, most, 10000, 10000, &value) != 0 ||
      value.type != kValueBytes || value.bytes.size() != size_t(kHalf))
    return kGWNoCipher;
  uint8_t combined[kHalf];
  // Exclusive or, byte by byte: 0x5A from the peer and 0x3C from here give 0x66.
  for (int32_t i = 0; i < kHalf; ++i) combined[i] = uint8_t(value.bytes[size_t(i)] ^ k->mine[i]);
  OPENSSL_cleanse(value.bytes.data(), value.bytes.size());
  // Bytes 0 and 127 go into neither key, so the bit cleared in mine[0] takes nothing from them.
  const int installed =
      QVPSetEncryptionTypeAndKeyBytes(gcb->link, kQVPCipherCAST, combined + 1, 63, combined + 64, 63);
  OPENSSL_cleanse(combined, sizeof combined);
  // Wiped before the result is looked at, so a failed installation leaves no half behind either.
  OPENSSL_cleanse(k->mine, sizeof k->mine);
  if (installed != 0) return kGWNoCipher;
  k->done = true;
  return 0;
}

}  // namespace

// Returns 0 to go on, also for data of other kinds, or the error that ended the exchange. The data
// type tells the peer's half from a block of form records.
int GWKeyExchangeData(tGCB* gcb, const uint8_t* reply) {
  tGWKeyExchange* k = State(gcb);
  if (k == nullptr) return kGWCNoMemory;
  if (k->done) return 0;
  const int16_t kind = int16_t(ZQGetLE16(reply + ObjData::kDataType));
  if (kind == kFieldPeerHalf) return Install(gcb, k, reply);
  if (kind != kFormRecords || k->sent) return 0;
  const uint16_t size = ZQGetLE16(reply + ObjData::kDataSize);
  const int32_t count =
      std::min<int32_t>(size & ObjData::kCountMask, kQVPRecordSize - ObjData::kData);
  // The size word holds this flag beside the byte count, hence the mask above.
  const bool last = (size & ObjData::kLastBlock) != 0;
  k->records.NextPacket(int16_t(ZQGetLE16(reply + ObjData::kIndex)), reply + ObjData::kData,
                        count, last);
  tCopyRecord record;
  while (k->records.CopyRec(&record) == 1) TakeField(k, record.id, record.body, record.length);
  // Looked at after the loop, since CopyRec's result only tells whether another record came out.
  // The records before the error have been taken by then, but the exchange fails anyway.
  if (k->records.Error() != 0) return kGWNoCipher;
  return last ? EndOfForm(gcb, k) : 0;
}

// Doesn't create the state: a run that has seen no exchange data is simply not done.
bool GWKeyExchangeDone(const tGCB* gcb) {
  return gcb->keyExchange != nullptr && gcb->keyExchange->done;
}

void GWKeyExchangeFree(tGCB* gcb) {
  if (gcb->keyExchange == nullptr) return;
  tGWKeyExchange* k = gcb->keyExchange;
  OPENSSL_cleanse(k->mine, sizeof k->mine);
  OPENSSL_cleanse(k->modulus, sizeof k->modulus);
  OPENSSL_cleanse(k->exponent, sizeof k->exponent);
  delete k;
  // Makes a second call do nothing, and a later packet would start with fresh state.
  gcb->keyExchange = nullptr;
}
