// The pre-login key exchange and the login challenge. Before a client logs in, the server offers
// it the link ciphers it accepts and its RSA public key on the memory form -9; the client answers
// with the cipher it chose and its key half encrypted with that key; the server answers with its
// own key half (field 1200) and both ends install the combined key. Then the server writes a
// random challenge into the memory form -6 and sends it (field 1006, or as the form's records
// when the directory service authenticates remote logins on an encrypted link).
//
// Threads: the task thread only, in the session's own task (works on sgd).
#pragma once

#include <cstdint>

struct tOCB;
struct tFieldList;

// Client object ids of the two memory forms.
constexpr int32_t kKeyExchangeFormID = -9;
constexpr int32_t kChallengeFormID = -6;
// Fields of the key-exchange form.
constexpr uint16_t kFieldCipherType = 1000;
constexpr uint16_t kFieldPublicExponent = 1100;
constexpr uint16_t kFieldModulus = 1104;
constexpr uint16_t kFieldServerKeyHalf = 1200;
constexpr uint16_t kFieldClientKeyHalf = 1201;
// Fields of the challenge form.
constexpr uint16_t kFieldChallenge = 1006;
constexpr uint16_t kFieldLoginOptions = 1010;
// What the client writes into the challenge form for its login.
constexpr uint16_t kFieldOuterChallenge = 1001;
constexpr uint16_t kFieldResponse = 1002;
constexpr uint16_t kFieldSealedPassword = 1009;
constexpr int kKeyHalfBytes = 128;
constexpr int kChallengeChars = 32;

// What the server writes into form -9 first: the mask of acceptable cipher types.
struct tEncrFirstServerData {
  int32_t acceptable;
};
extern const tFieldList ENCR_FIRST_SERVER_DATA_TEMPLATE[];
// What the client writes: its chosen cipher type and its encrypted key half.
struct tEncrClientData {
  int32_t chosen;
  uint8_t keyHalf[kKeyHalfBytes];
};
extern const tFieldList ENCR_CLIENT_DATA_TEMPLATE[];
// The challenge as form records: the 32 characters and the login options (left out when 0).
struct tChallengePacket {
  uint8_t challenge[kChallengeChars];
  int32_t loginFlags;
};
extern const tFieldList ChallengePacketTemplate[];

// The strongest cipher type in both masks: CAST, then Legacy, then None; 0 when they share none.
uint32_t StrongestCommonCipher(uint32_t offered, uint32_t accepted);

// Fills and sends form -9: 0, 1007 (no server key), 1002 (no form) or the first form or send
// error.
int SendEncryptionOptions();
// The form layer's call after each field update of form -9: only the update of field 1000 runs
// the step (decrypt the client's half, send the server's half, install the combined key). 0,
// 1002 (not the key-exchange form, or a damaged one), 1007 (no key, decryption or the random
// source failed), 1109 (a cipher type the link does not accept) or a send error. Encryption step
// 2 becomes 4 whatever the result.
int HandleEncryptionObjUpdate(tOCB* form, const uint8_t* update);
// The handler of request 9 before login: applies the update to form -9 or -6 (made when
// missing) or to the session data (-3), 1005 for any other object, and sends reply 9 with the
// result, the object id and the index. Of the two forms only the fields the exchange uses, at
// index 0, are taken (1030 for anything else): fields 1000 and 1201 of -9, fields 1001, 1002,
// 1009 and 1010 of -6. Answers the send's result.
int doPreLoginObjUpdate(const uint8_t* request, int16_t code);
// Makes the challenge (32 lower-case hexadecimal characters of 16 random bytes), stores it as
// field 1006 of form -6 and sends it; encrypted: the key exchange ran (or failed). 0, 1002 (no
// form), 1007 (the random source failed) or a form or send error.
int SendChallengeString(int encrypted);
// The session's open object with that client id, or a new memory form of that form number set
// up for retrieval, given the client id and linked into the session's open list; null when none
// can be made.
tOCB* CreateGetMemoryFormOCB(int32_t clientID);
// Closes the session's object with that client id when it holds one open.
void CloseMemoryFormObject(int32_t clientID);
// The session's current challenge (form -6's field 1006) into out (33 bytes, terminated): 0, or
// 1081 when none was sent.
int GetChallengeString(char* out);

// Installs the exchange into the service loop (the offer, the challenge, request 9 before login)
// and the form layer (the update of form -9).
void InstallKeyExchange();
