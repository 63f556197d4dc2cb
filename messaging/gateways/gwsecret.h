// The peer's password in a gateway configuration document (field 1103) is stored sealed: a
// client's update of the field is turned, before it is stored, into a block value (type 101)
// of an 8-byte random label and the length-prefixed password (13 bytes) scrambled under the post
// office's key with that label. The readers open it again; a document that still holds the
// password as a plain text (written before, or whole by a copy) is read as it is, and sealed by
// the next update of the field.
//
// Threads: the task thread.
#pragma once

#include <cstdint>

constexpr uint16_t kGWPasswordField = 1103;
// The scrambler's record kind of the sealed password.
constexpr uint16_t kScrambleGatewayPassword = 0x4757;
// A sealed value: the type word, the label and the scrambled 13-byte field.
constexpr int32_t kGWSealedLabel = 8;
constexpr int32_t kGWSealedLength = 2 + kGWSealedLabel + 13;

// The value a gateway form's field is stored with. A text value of field 1103 (type word first,
// store order, `length` bytes with it) is sealed into out (kGWSealedLength bytes): 0 with
// *sealed set. Any other field or value: 0, *sealed clear. 4118 when the post office's key is
// not loaded (the value must then not be stored).
int SealGWFormValue(uint16_t fieldID, const uint8_t* value, int32_t length, uint8_t* out,
                    int32_t* outLength, bool* sealed);

// Opens a sealed value (type word first, `length` bytes with it) into the length-prefixed
// password (at most 12 characters): 0, 1007 when the value is not a sealed password, or 4118
// without the post office's key. On an error the password is empty.
int OpenGWPassword(const uint8_t* value, uint32_t length, uint8_t password[13]);

// Installs the sealing in the document editor's slot.
void InstallGWPasswordSealing();
