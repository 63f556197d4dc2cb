/*
 * Seals a gateway's peer password before the document editor stores it, and opens it again for
 * readers. Installing puts SealGWFormValue into the editor's service slot, and OpenGWPassword
 * reverses its layout. Both call ScrambleBytes with the same record kind and label, so the random
 * label has to be stored beside the scrambled field.
 */
#include "messaging/gateways/gwsecret.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "base/mem/zqbyteorder.h"
#include "postoffice/server/sysprofile.h"
#include "store/docedit/docedit.h"
#include "store/record/formdata.h"

namespace {

constexpr int kDamaged = 1007;
constexpr int kNoKey = 4118;

uint64_t Label(const uint8_t* bytes) {
  uint64_t label = 0;
  for (int32_t i = 0; i < kGWSealedLabel; ++i) label = (label << 8) | bytes[i];
  return label;
}

}  // namespace

int SealGWFormValue(uint16_t fieldID, const uint8_t* value, int32_t length, uint8_t* out,
                    int32_t* outLength, bool* sealed) {
  *sealed = false;
  *outLength = 0;
  if (fieldID != kGWPasswordField || length < 2 || ZQGetBE16(value) != kFVString) return 0;
  uint8_t field[13] = {0};
  // The count is the smallest of the stated length, the bytes present and 12; a value of only its
  // type word seals an empty password.
  const int32_t count = length >= 3 ? std::min<int32_t>({value[2], length - 3, 12}) : 0;
  field[0] = uint8_t(count);
  if (count > 0) std::memcpy(field + 1, value + 3, size_t(count));
  uint8_t* label = out + 2;
  if (!ScramblerKeyLoaded() || RAND_bytes(label, kGWSealedLabel) != 1) {
    std::memset(field, 0, sizeof field);
    return kNoKey;
  }
  const int32_t error = ScrambleBytes(field, int32_t(sizeof field), kScrambleGatewayPassword,
                                      Label(label));
  if (error != 0) return kNoKey;
  ZQPutBE16(out, kFVBlock);
  std::memcpy(out + 2 + kGWSealedLabel, field, sizeof field);
  *outLength = kGWSealedLength;
  *sealed = true;
  return 0;
}

int OpenGWPassword(const uint8_t* value, uint32_t length, uint8_t password[13]) {
  std::memset(password, 0, 13);
  if (length != uint32_t(kGWSealedLength) || ZQGetBE16(value) != kFVBlock) return kDamaged;
  uint8_t field[13];
  std::memcpy(field, value + 2 + kGWSealedLabel, sizeof field);
  if (ScrambleBytes(field, int32_t(sizeof field), kScrambleGatewayPassword,
                    Label(value + 2)) != 0) {
    return kNoKey;
  }
  // Sealing never writes a count above 12, so a larger one means another key or changed bytes; the
  // check also keeps the copy within 13 bytes.
  if (field[0] > 12) {
    std::memset(field, 0, sizeof field);
    return kDamaged;
  }
  std::memcpy(password, field, size_t(field[0]) + 1);
  std::memset(field, 0, sizeof field);
  return 0;
}

void InstallGWPasswordSealing() {
  // Starts from the installed services so that the other slots keep their values.
  tDocEditServices services = DocEditServices();
  services.gatewayConfigValue = SealGWFormValue;
  SetDocEditServices(services);
}
