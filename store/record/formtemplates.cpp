/*
 * Constant tables tie form field IDs to structure members, and FieldtoFormData and FormDataToField
 * use their rows to turn members into values and back. A row of kind 0 ends each table, since no
 * row count is kept. Item listings have two routes: ItemRecFormTemplate addresses the item
 * record's own bytes, while ExtItemRecFormTemplate needs a structure that MakeExtItemRecFields has
 * filled first.
 */
#include "store/record/formtemplates.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "store/record/container.h"

#define QVS_OFFSET(type, member) int16_t(offsetof(type, member))

// String lengths leave out the length byte, so a limit of 100 needs a member of 101 bytes; raising
// a limit means enlarging its member too.
const tFieldList SoftFieldsTemplate[] = {
    {8057, kFKShort, kFVCheckBox, QVS_OFFSET(tSoftFields, checkBox), 0, 1},
    {8021, kFKPString, kFVString, QVS_OFFSET(tSoftFields, text8021), 100, 1},
    {8022, kFKPString, kFVString, QVS_OFFSET(tSoftFields, text8022), 200, 1},
    {0, 0, 0, 0, 0, 0},
};

const tFieldList DOCUMENTITEMTEMPLATE[] = {
    {8022, kFKPString, kFVString, QVS_OFFSET(tDocumentItemFields, text8022), 200, 1},
    {8021, kFKPString, kFVString, QVS_OFFSET(tDocumentItemFields, text8021), 100, 1},
    {0, 0, 0, 0, 0, 0},
};

const tFieldList VOICEGREETINGITEMTEMPLATE[] = {
    {8200, kFKShort, kFVShort, QVS_OFFSET(tVoiceGreetingFields, field8200), 0, 1},
    {8202, kFKShort, kFVShort, QVS_OFFSET(tVoiceGreetingFields, field8202), 0, 1},
    {8203, kFKShort, kFVShort, QVS_OFFSET(tVoiceGreetingFields, field8203), 0, 1},
    {1011, kFKShort, kFVShort, QVS_OFFSET(tVoiceGreetingFields, field1011), 0, 1},
    {8210, kFKPString, kFVString, QVS_OFFSET(tVoiceGreetingFields, text8210), 79, 1},
    {8211, kFKPString, kFVString, QVS_OFFSET(tVoiceGreetingFields, text8211), 79, 1},
    {1003, kFKLong, kFVLong, QVS_OFFSET(tVoiceGreetingFields, field1003), 0, 1},
    {1001, kFKLong, kFVLong, QVS_OFFSET(tVoiceGreetingFields, field1001), 0, 1},
    {1002, kFKLong, kFVLong, QVS_OFFSET(tVoiceGreetingFields, field1002), 0, 1},
    {1007, kFKShort, kFVShort, QVS_OFFSET(tVoiceGreetingFields, field1007), 0, 1},
    {1004, kFKLong, kFVLong, QVS_OFFSET(tVoiceGreetingFields, field1004), 0, 1},
    {8030, kFKLong, kFVLong, QVS_OFFSET(tVoiceGreetingFields, field8030), 0, 1},
    {0, 0, 0, 0, 0, 0},
};

const tFieldList AttachFieldsTemplate[] = {
    {8028, kFKLong, kFVLong, QVS_OFFSET(tAttachFields, field8028), 0, 1},
    {8027, kFKLong, kFVLong, QVS_OFFSET(tAttachFields, field8027), 0, 1},
    {0, 0, 0, 0, 0, 0},
};

// The three rows share one ID, so the ID alone cannot tell them apart. With skipIfZero at 0, an
// empty text or a zero number still produces its record.
const tFieldList MessageBoxTemplate[] = {
    {8012, kFKPString, kFVString, QVS_OFFSET(tMessageBoxFields, text), 255, 0},
    {8012, kFKPString, kFVString, QVS_OFFSET(tMessageBoxFields, title), 63, 0},
    {8012, kFKShort, kFVShort, QVS_OFFSET(tMessageBoxFields, number), 0, 0},
    {0, 0, 0, 0, 0, 0},
};

namespace {
// Row offsets count from the start of tItemRec, so the position of its bytes member is added to
// the offset within the image.
constexpr int16_t ItemAt(int16_t offset) { return int16_t(offsetof(tItemRec, bytes) + offset); }

// Needs most + 1 bytes at out. A length byte of 90 with a limit of 81 stores 81 and copies 81
// characters.
void CopyText(const uint8_t* text, uint8_t* out, uint8_t most) {
  const uint8_t n = std::min(text[0], most);
  out[0] = n;
  std::memcpy(out + 1, text + 1, n);
}
}  // namespace

// The name takes bytes 24-55 (length byte and 31 characters), so the subject can start at 56.
const tFieldList ItemRecFormTemplate[] = {
    {8010, kFKPString, kFVString, ItemAt(24), 31, 1},
    {9, kFKPString, kFVString, ItemAt(56), 41, 1},
    {37, kFKRaw, kFVRaw, ItemAt(158), 2, 1},
    {46, kFKLong, kFVLong, ItemAt(10), 0, 1},
    {51, kFKRaw, kFVRaw, ItemAt(154), 4, 1},
    {0, 0, 0, 0, 0, 0},
};

const tFieldList ExtItemRecFormTemplate[] = {
    {8010, kFKPString, kFVString, QVS_OFFSET(tExtItemRecFields, name), 63, 1},
    {9, kFKPString, kFVString, QVS_OFFSET(tExtItemRecFields, subject), 81, 1},
    {37, kFKRaw, kFVRaw, QVS_OFFSET(tExtItemRecFields, docFlags), 2, 1},
    {46, kFKLong, kFVLong, QVS_OFFSET(tExtItemRecFields, expiry), 0, 1},
    {51, kFKRaw, kFVRaw, QVS_OFFSET(tExtItemRecFields, flags2), 4, 1},
    {0, 0, 0, 0, 0, 0},
};

// Clears *out before reading the texts, so name and subject must not point into it. An empty
// string is not null: it yields an empty member, not the item's own text.
void MakeExtItemRecFields(const tItemRec& item, const uint8_t* name, const uint8_t* subject,
                          tExtItemRecFields* out) {
  *out = tExtItemRecFields();
  CopyText(name != nullptr ? name : item.Name(), out->name, 63);
  CopyText(subject != nullptr ? subject : item.Subject(), out->subject, 81);
  std::memcpy(out->docFlags, item.bytes + 158, 2);
  out->expiry = int32_t(item.Expiry());
  std::memcpy(out->flags2, item.bytes + 154, 4);
}
