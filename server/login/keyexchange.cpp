/*
 * Runs the handshake that comes before login, on two memory forms of the session in sgd.
 * SendEncryptionOptions fills and sends the first form. The client's answers arrive in
 * doPreLoginObjUpdate, which filters them and hands them to UpdateDoc; the form layer then calls
 * HandleEncryptionObjUpdate, and KeyStep agrees the link key. SendChallengeString later stores a
 * challenge in the second form, where GetChallengeString finds it again. The client must write its
 * key half before its cipher type, since the cipher type's update starts KeyStep on whatever the
 * form then holds. Nothing is reached through the service loop until InstallKeyExchange has set
 * the hooks.
 */
#include "server/login/keyexchange.h"

#include <cstddef>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"
#include "postoffice/report/events.h"
#include "seams/messaging/messagingseam.h"
#include "seams/server/engineseam.h"
#include "server/login/cryptinit.h"
#include "server/session/findopen.h"
#include "transport/link/rsakey.h"
#include "server/session/serviceloop.h"
#include "server/session/session.h"
#include "store/docedit/docedit.h"
#include "store/forms/formproc.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/memform/memform.h"
#include "store/object/objclose.h"
#include "store/record/formdata.h"
#include "store/retrieve/dirnames.h"
#include "store/retrieve/objdata.h"
#include "store/retrieve/retrieval.h"
#include "transport/port/portapi.h"
#include "transport/link/qvpcipher.h"
#include "transport/link/qvpconst.h"

const tFieldList ENCR_FIRST_SERVER_DATA_TEMPLATE[] = {
    {int16_t(kFieldCipherType), kFKLong, kFVLong, int16_t(offsetof(tEncrFirstServerData, acceptable)), 0, 0},
    {0, kFKEnd, 0, 0, 0, 0}};
const tFieldList ENCR_CLIENT_DATA_TEMPLATE[] = {
    {int16_t(kFieldCipherType), kFKLong, kFVLong, int16_t(offsetof(tEncrClientData, chosen)), 0, 0},
    {int16_t(kFieldClientKeyHalf), kFKRaw, kFVRaw, int16_t(offsetof(tEncrClientData, keyHalf)),
     kKeyHalfBytes, 0},
    {0, kFKEnd, 0, 0, 0, 0}};
const tFieldList ChallengePacketTemplate[] = {
    {int16_t(kFieldChallenge), kFKRaw, kFVRaw, int16_t(offsetof(tChallengePacket, challenge)),
     kChallengeChars, 0},
    {int16_t(kFieldLoginOptions), kFKLong, kFVLong, int16_t(offsetof(tChallengePacket, loginFlags)),
     0, 1},
    {0, kFKEnd, 0, 0, 0, 0}};

namespace {

constexpr int kNoMemory = 1002;
constexpr int kInvalidObjID = 1005;
constexpr int kCryptoFailed = 1007;
constexpr int kNotFound = 1081;
constexpr int kNotAllowed = 1030;
constexpr int16_t kReplyUpdate = 9;
constexpr int32_t kSessionDataID = -3;
constexpr uint16_t kValueTypeBytes = 122;
// The build replies are packed for until the login tells the client's own.
constexpr uint32_t kHandshakeBuild = 7136;
// A stored value is a 2-byte type followed by its data, so 32 characters take 34 bytes.
constexpr int32_t kChallengeValueLength = 2 + kChallengeChars;

void Wipe(void* bytes, size_t size) { OPENSSL_cleanse(bytes, size); }

// Sends the form's field records to the client from the start, piece by piece.
int SendWholeForm(tOCB* form) {
  // Starting from zero makes a form that was already sent go out again in full. SendFormRec is
  // then called until it reports done or fails.
  form->retrSent = 0;
  const int32_t size = int32_t(form->ofr->Doc()->FormSize());
  for (;;) {
    int32_t done = 0;
    const int error = SendFormRec(form, &done, size);
    if (error != 0) return error;
    if (done != 0) return 0;
  }
}

// The lower-case hexadecimal text of the bytes.
void ToHex(const uint8_t* bytes, int count, char* out) {
  static const char kDigits[] = "0123456789abcdef";
  // Writes two characters for each byte and no terminator: 0xA7 becomes "a7". The out buffer needs
  // 2 * count bytes, so 16 random bytes exactly fill the 32 characters of a challenge.
  for (int i = 0; i < count; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
}

// Installs the combined key on the session's link: K[64..126] transmits, K[1..63] receives.
int InstallKey(uint32_t type, const uint8_t* key) {
  // Without a key the type is installed with empty keys both ways, which KeyStep uses for
  // kQVPCipherNone. Otherwise key must hold 128 bytes, of which bytes 0 and 127 are not used.
  if (key == nullptr) return QVPSetEncryptionTypeAndKeyBytes(sgd->qvpLink, type, nullptr, 0, nullptr, 0);
  return QVPSetEncryptionTypeAndKeyBytes(sgd->qvpLink, type, key + 64, 63, key + 1, 63);
}

// Works from the form as a whole, not from the single update that led here. The client's half is
// used only when a real cipher is chosen; with kQVPCipherNone neither the RSA key nor any key half
// is needed.
int KeyStep(tOCB* form) {
  tEncrClientData client = {};
  int32_t base = 0, length = 0;
  tSM* data = nullptr;
  int result = LoadFormsData(form, &base, &length, nullptr, &data);
  if (result != 0) return result;
  FormBufToStruct(smBytes(data) + base, length, &client, ENCR_CLIENT_DATA_TEMPLATE);
  uint32_t acceptable = 0;
  // Asks for the same level, 3, as the offer did, so the client's answer is held to what it was
  // offered. If it sets several bits, the strongest acceptable one is taken.
  QVPGetSupportedEncryptionTypes(3, nullptr, &acceptable);
  const uint32_t type = StrongestCommonCipher(uint32_t(client.chosen), acceptable);
  if (type == 0) {
    result = kQVPErrBadCipher;
  } else if (type == kQVPCipherNone) {
    result = InstallKey(type, nullptr);
  } else if (gServerKey == nullptr) {
    result = kCryptoFailed;
  } else {
    if (dbg >= 5) {
      ZQprintf("Decrypting session key part from client using secure key...\n");
      DumpKeyHandleToConsole(gServerKey);
    }
    uint8_t decrypted[kKeyHalfBytes] = {};
    uint8_t mine[kKeyHalfBytes] = {};
    // The decrypted half must be exactly 128 bytes; a shorter result counts as a failure. The
    // server's own half is drawn only after the decryption has succeeded.
    if (RSAPrivateDecrypt(kKeyHalfBytes, client.keyHalf, decrypted, gServerKey) != kKeyHalfBytes ||
        RAND_bytes(mine, kKeyHalfBytes) != 1) {
      result = kCryptoFailed;
    } else {
      tObjDataReply reply;
      reply.SetHeader(kKeyExchangeFormID, kFieldServerKeyHalf, 0);
      ZQPutBE16(reply.Payload(), kValueTypeBytes);
      std::memcpy(reply.Payload() + 2, mine, kKeyHalfBytes);
      reply.SetPayloadLength(2 + kKeyHalfBytes, true);
      // The half is sent before the new key is installed, because the client cannot form the
      // combined key until it has this half. If the send fails, the link keeps its present
      // encryption.
      result = SendObjData(reply);
      Wipe(reply.bytes, sizeof reply.bytes);
      if (result == 0) {
        uint8_t key[kKeyHalfBytes];
        // The combined key is the XOR of both halves, so neither side sets it alone: 0x5A from the
        // server and 0x0F from the client give 0x55.
        for (int i = 0; i < kKeyHalfBytes; ++i) key[i] = uint8_t(mine[i] ^ decrypted[i]);
        result = InstallKey(type, key);
        Wipe(key, sizeof key);
      }
    }
    // Both halves are wiped on success and on failure, as either one with the other gives the link
    // key.
    Wipe(decrypted, sizeof decrypted);
    Wipe(mine, sizeof mine);
  }
  Wipe(&client, sizeof client);
  return result;
}

// The fields a client writes into the handshake's forms before it logs in, each once (index
// 0): the chosen cipher and its key half, the login's response, sealed password, outer
// challenge and options. Nothing else of the forms (their header, other fields, more
// elements) is the caller's to change or to grow.
bool HandshakeField(int32_t objID, uint16_t field, int16_t index) {
  if (index != 0) return false;
  if (objID == kKeyExchangeFormID) return field == kFieldCipherType || field == kFieldClientKeyHalf;
  // The caller passes only the two form ids, so this line answers for the challenge form.
  return field == kFieldOuterChallenge || field == kFieldResponse ||
         field == kFieldSealedPassword || field == kFieldLoginOptions;
}

}  // namespace

uint32_t StrongestCommonCipher(uint32_t offered, uint32_t accepted) {
  const uint32_t common = offered & accepted;
  for (uint32_t type : {kQVPCipherCAST, kQVPCipherLegacy, kQVPCipherNone})
    if ((common & type) != 0) return type;
  return 0;
}

tOCB* CreateGetMemoryFormOCB(int32_t clientID) {
  // An object already open under this id is reused, so the offer, the client's updates and the
  // challenge all work on the same form.
  if (tOCB* open = FindOpen(clientID, nullptr)) return open;
  tOCB* form = nullptr;
  if (CreateMemoryForm(int16_t(clientID), &form) != 0) return nullptr;
  InitOCBRetrieval(form, 1);
  // The id must be set before a later FindOpen can match the form; without it each call would make
  // another one.
  form->clientObjID = clientID;
  LinkOpen(form);
  return form;
}

void CloseMemoryFormObject(int32_t clientID) {
  // FindOpen also tells which list holds the object, and CloseObj needs that to take it off the
  // right one.
  int32_t where = 0;
  tOCB* form = FindOpen(clientID, &where);
  if (form == nullptr) return;
  (void)CloseObj(form, where == kFoundInOpenList ? kCloseListOpen : kCloseListQueue);
}

int SendEncryptionOptions() {
  if (gServerKey == nullptr) return kCryptoFailed;
  tEncrFirstServerData first = {};
  uint32_t acceptable = 0;
  QVPGetSupportedEncryptionTypes(3, nullptr, &acceptable);
  first.acceptable = int32_t(acceptable);
  tOCB* form = CreateGetMemoryFormOCB(kKeyExchangeFormID);
  if (form == nullptr) return kNoMemory;
  int32_t base = 0, length = 0;
  tSM* data = nullptr;
  int error = LoadFormsData(form, &base, &length, nullptr, &data);
  if (error == 0) error = PutFormStruct(form, &first, ENCR_FIRST_SERVER_DATA_TEMPLATE, 0);
  if (error != 0) return error;
  // The public parts, each exactly as long as its count.
  const tSavedKeyPart& e = gServerKeyData.parts[kRSAPartE];
  const tSavedKeyPart& n = gServerKeyData.parts[kRSAPartN];
  // These rows are built on each call because the lengths depend on the key. Each offset is
  // counted from the start of tSavedKeyData (the array, then the part's index times its size, then
  // its bytes), so one struct pointer serves both rows. Only e and n are named, so no other part
  // of the key reaches the form.
  const tFieldList publicRows[] = {
      {int16_t(kFieldPublicExponent), kFKRaw, kFVRaw,
       int16_t(offsetof(tSavedKeyData, parts) + kRSAPartE * sizeof(tSavedKeyPart) +
               offsetof(tSavedKeyPart, bytes)),
       e.count, 0},
      {int16_t(kFieldModulus), kFKRaw, kFVRaw,
       int16_t(offsetof(tSavedKeyData, parts) + kRSAPartN * sizeof(tSavedKeyPart) +
               offsetof(tSavedKeyPart, bytes)),
       n.count, 0},
      {0, kFKEnd, 0, 0, 0, 0}};
  error = PutFormStruct(form, &gServerKeyData, publicRows, 0);
  if (error != 0) return error;
  if (dbg >= 5) {
    ZQprintf("Sending public key information to client...\n");
    DumpKeyDataToConsole(&gServerKeyData);
  }
  if (sgd->encryptionStep == 1) sgd->clientBuild = kHandshakeBuild;
  return SendWholeForm(form);
}

int HandleEncryptionObjUpdate(tOCB* form, const uint8_t* update) {
  if (form == nullptr || form->ofr == nullptr || smBad(&form->ofr->data) != 0 ||
      form->clientObjID != kKeyExchangeFormID || update == nullptr)
    return kNoMemory;
  // The field number lies at byte 2 of the update. A write of the key half therefore ends here
  // with 0 and waits in the form for the cipher type.
  if (uint16_t(ZQGetLE16(update + 2)) != kFieldCipherType) return 0;
  const int result = KeyStep(form);
  if (sgd != nullptr && sgd->encryptionStep == 2) sgd->encryptionStep = 4;
  return result;
}

int doPreLoginObjUpdate(const uint8_t* request, int16_t code) {
  (void)code;
  // The id is a signed 16-bit number: 0xFFF7 must become -9. Without the int16_t cast it would be
  // 65527 and match no form.
  const int32_t objID = int16_t(ZQGetLE16(request));
  int result = 0;
  if (objID == kKeyExchangeFormID || objID == kChallengeFormID) {
    tOCB* form = nullptr;
    // The field is checked before the form is fetched, so a refused update neither creates a form
    // nor changes one.
    if (!HandshakeField(objID, ZQGetLE16(request + 2), int16_t(ZQGetLE16(request + 4))))
      result = kNotAllowed;
    else if ((form = CreateGetMemoryFormOCB(objID)) == nullptr)
      result = kNoMemory;
    else
      result = UpdateDoc(request, form);
  } else if (objID == kSessionDataID) {
    result = UpdateSessionData(request, kReplyRecordSize);
  } else {
    result = kInvalidObjID;
  }
  uint8_t reply[kReplyRecordSize] = {};
  // A failed update is answered too: its result travels in the reply, while the return value
  // reports only whether the reply was sent.
  ZQPutLE16(reply, uint16_t(result));
  std::memcpy(reply + 2, request, 2);      // the object id
  std::memcpy(reply + 4, request + 4, 2);  // the index
  return SendReply(sgd->qvpLink, kReplyUpdate, reply);
}

int SendChallengeString(int encrypted) {
  uint8_t random[kChallengeChars / 2];
  if (RAND_bytes(random, sizeof random) != 1) return kCryptoFailed;
  uint8_t value[kChallengeValueLength];
  // The value is built once as type and text, and the same bytes go into the form and, in the
  // plain case, to the client. What the login later checks is thus what the client received.
  ZQPutBE16(value, kValueTypeBytes);
  ToHex(random, int(sizeof random), reinterpret_cast<char*>(value + 2));
  Wipe(random, sizeof random);
  tOCB* form = CreateGetMemoryFormOCB(kChallengeFormID);
  if (form == nullptr) return kNoMemory;
  int32_t base = 0, length = 0;
  tSM* data = nullptr;
  int error = LoadFormsData(form, &base, &length, nullptr, &data);
  if (error == 0)
    error = smWriteRec(data, base, &length, kFieldChallenge, 0, kChallengeValueLength, 0,
                       kRecReplace, value);
  if (error != 0) return error;
  // smWriteRec replaces an earlier challenge and may change the data's length, so the new length
  // has to be handed back to the form.
  SetFormsDataLength(form, length);
  if (encrypted != 0 && (DSAuthentication == 2 || DSAuthentication == 3)) {
    tChallengePacket packet = {};
    // Skips the two type bytes, since the template's row states the type itself. The login options
    // stay zero, so the challenge is the only record sent.
    std::memcpy(packet.challenge, value + 2, kChallengeChars);
    return StructToObjDataReply(kChallengeFormID, 0, 1, &packet, ChallengePacketTemplate);
  }
  tObjDataReply reply;
  reply.SetHeader(kChallengeFormID, kFieldChallenge, 0);
  std::memcpy(reply.Payload(), value, kChallengeValueLength);
  reply.SetPayloadLength(kChallengeValueLength, true);
  return SendObjData(reply);
}

int GetChallengeString(char* out) {
  // Emptied first, so that every failure leaves an empty string in out rather than old bytes.
  out[0] = 0;
  int32_t where = 0;
  tOCB* form = FindOpen(kChallengeFormID, &where);
  if (form == nullptr) return kNotFound;
  int32_t base = 0, length = 0;
  tSM* data = nullptr;
  int error = LoadFormsData(form, &base, &length, nullptr, &data);
  if (error != 0) return error;
  uint8_t value[kChallengeValueLength] = {};
  error = smGetRec(data, base, length, kFieldChallenge, 0, kChallengeValueLength, 0, value,
                   int32_t(sizeof value), 0);
  if (error != 0) return error;
  std::memcpy(out, value + 2, kChallengeChars);
  out[kChallengeChars] = 0;
  return 0;
}

void InstallKeyExchange() {
  // Closing a form that is not open does nothing, so this hook may run however far the handshake
  // got.
  gCloseHandshakeFormsProc = [] {
    CloseMemoryFormObject(kChallengeFormID);
    CloseMemoryFormObject(kKeyExchangeFormID);
  };
  gSendEncryptionOptionsProc = &SendEncryptionOptions;
  gSendChallengeStringProc = &SendChallengeString;
  (void)SetPreLoginHandler(kReqUpdate, &doPreLoginObjUpdate);
  SetEncryptionUpdateProc(&HandleEncryptionObjUpdate);
}
