// The login material a client writes into the challenge form: a run of form-data records read
// for every method, then checked by the method's verifier (the first byte chooses the method
// and the session's client kind; the stored password is fixed). Also the encrypted-password
// block of method 7 through the server key's decryption.
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/login/login.h"
#include "server/login/loginverify.h"
#include "transport/link/rsakey.h"

namespace {

tRSAKey* Key() {
  static tRSAKey* key = GenerateRSAKey(1024, 65537);
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int16_t method = int16_t(data[0] % 9);
  tLoginMaterial material;
  material.formOpen = true;
  ParseLoginMaterial(data + 1, int32_t(size - 1), method, &material);
  static const uint8_t kStored[] = "\x07Secret1";
  static const uint8_t kUser[] = "\x03joe";
  tLoginCheck check;
  check.method = method;
  check.requestPassword = kStored;
  check.userNameAsSent = kUser;
  check.storedPassword = kStored;
  check.clientKind = (data[0] & 0x80) != 0 ? kClientKindCIFS : 3;
  check.dsMode = 3;
  check.serverKey = Key();
  uint8_t sessionKey[16];
  bool keySet = false;
  (void)VerifyLoginCredentials(check, material, sessionKey, &keySet);
  uint8_t password[256];
  (void)DecryptLoginPassword(material.encrypted, material.serverChallenge, Key(), password);
  (void)SMB_NT_Verify("Secret1", 1252, material.outerChallenge.c_str(), material.response.c_str(),
                      sessionKey);
  return 0;
}
