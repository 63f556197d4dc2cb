// Login credential verifiers: the challenge-response checks a client (or a front-end for another
// mail protocol) proves a password with, and the dispatch by login method.
//
// Methods: 0 plain password in the login request; 1 APOP (RFC 1939); 2 CRAM-MD5 (HMAC-MD5,
// RFC 2104 / RFC 2195) keyed with the password; 3 CRAM-MD5 keyed with the MD5 of the user name
// and the upper-cased password, over the server's own challenge; 4 the login-security extension;
// 5 and 6 the NT and LAN Manager challenge-response of SMB (CIFS sessions only); 7 a password
// RSA-encrypted to the server's key, decided by the directory service.
//
// Texts are compared case-sensitively (the responses are lower-case hexadecimal), in time that
// does not depend on where they differ. Nothing here reports or logs: a refusal is 0.
//
// Threads: the task thread (the verifiers alone are pure and may run anywhere).
#pragma once

#include <cstdint>
#include <string>

#include "base/mem/zqtypes.h"
#include "transport/link/loginproof.h"

struct tRSAKey;

// ---- Verifiers (NUL-terminated texts; nonzero when the response matches) ----
// MD5 of challenge then password, as hexadecimal, against the first 32 characters of response.
int APOP_Verify(const char* password, const char* challenge, const char* response);
// HMAC-MD5 keyed with key over challenge (a key longer than 64 bytes is first replaced by its
// MD5), as hexadecimal, against the first 32 characters of response.
int CRAM_MD5_Verify(const char* key, const char* challenge, const char* response);
// CRAM_MD5_Compute and MD5User, the proofs a client computes, are in transport/loginproof.h.

// SMB: each returns 0 at once unless password, challenge and response are given, the challenge
// has exactly 16 hexadecimal characters and the response exactly 48. On success with a
// sessionKey buffer, its 16 bytes are the NT session key (MD4 of the NT hash) or the LAN Manager
// one (the first 8 bytes of the LM hash, then 8 zeros).
int SMB_NT_Verify(const char* password, uint16_t charset, const char* challenge,
                  const char* response, uint8_t* sessionKey);
int SMB_LM_Verify(const char* password, const char* challenge, const char* response,
                  uint8_t* sessionKey);
// The shared DES step: three DES keys from key bytes 0-6, 7-13 and 14-20 (of a 24-byte
// buffer), each encrypting the 8 challenge bytes; the 24 results as 48 lower-case hexadecimal
// characters against response.
int SMB_Verify_Common(const uint8_t* key24, const char* challenge, const char* response);

// ---- The dispatch by method ----
constexpr int16_t kLoginPlain = 0;
constexpr int16_t kLoginAPOP = 1;
constexpr int16_t kLoginCRAM = 2;
constexpr int16_t kLoginMD5Keyed = 3;
constexpr int16_t kLoginExtension = 4;
constexpr int16_t kLoginSMBNT = 5;
constexpr int16_t kLoginSMBLM = 6;
constexpr int16_t kLoginEncrypted = 7;

// Client kind of the CIFS front-end, the only one methods 5 and 6 serve.
constexpr int16_t kClientKindCIFS = 26;

// The fields the client put into the challenge form (-6) before the login request.
struct tLoginMaterial {
  bool formOpen = false;       // the session holds form -6 open and its data are sound
  std::string outerChallenge;  // field 1001: the outside protocol's challenge
  std::string serverChallenge; // field 1006: the server's own challenge
  std::string response;        // field 1002
  std::string encrypted;       // field 1009: 256 hexadecimal characters
  bool hasOptions = false;     // field 1010 was present
  uint32_t options = 0;
};

// What the check needs of the session and the server.
struct tLoginCheck {
  int16_t method = 0;
  ConstStringPtr requestPassword = nullptr;  // the login request's password (post office set)
  ConstStringPtr userNameAsSent = nullptr;   // the user name as it arrived
  ConstStringPtr storedPassword = nullptr;   // the user's stored password (at most 12 used)
  uint16_t poCharset = 10000;                // the post office's character set
  uint16_t clientCharset = 10000;            // the session's client character set
  int16_t clientKind = 0;
  int32_t dsMode = 0;                        // DSAuthentication: 2 and 3 allow method 7
  tRSAKey* serverKey = nullptr;              // the server's RSA key, null without one
};

// Verifies the credentials: nonzero when they are right. A stored password that is empty
// accepts nothing by methods 0-3 and 5-6 (an account without a password cannot log in by
// password). Method 7 refuses when there is no server key or the block does not decrypt.
// On a success of method 5 or 6 the session key is written to sessionKey (16 bytes) and
// *sessionKeySet becomes true.
int VerifyLoginCredentials(const tLoginCheck& check, const tLoginMaterial& material,
                           uint8_t* sessionKey, bool* sessionKeySet);

// Method 7's block: the 256 hexadecimal characters decoded, RSA-decrypted with key (no padding)
// and XORed with the challenge's characters, as a length-prefixed password in out (room 256).
// 0, or -1 (out empty) for a bad text, no key or a failed decryption.
int DecryptLoginPassword(const std::string& encrypted, const std::string& challenge,
                         tRSAKey* key, uint8_t out[256]);

// ---- Services the verifiers ask (installable; the defaults refuse) ----
// The login-security extension (method 4): 0 when it accepts the user and password. Without an
// extension: 1017.
extern int (*gDBGetAuthenticationProc)(ConstStringPtr userID, ConstStringPtr password);
// The directory service (method 7): 0 when it accepts. Without a directory service: 1030.
extern int (*gDSGetAuthenticationProc)(ConstStringPtr userID, ConstStringPtr password);
