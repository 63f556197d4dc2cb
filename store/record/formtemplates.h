// Field templates of the forms the object store itself fills and reads, with the structures
// they map.
#pragma once

#include <cstdint>

#include "store/record/formdata.h"

// The soft fields of an item.
struct tSoftFields {
  int16_t checkBox = 0;   // 8057
  uint8_t text8021[101]{};
  uint8_t text8022[201]{};
};
extern const tFieldList SoftFieldsTemplate[];

// The texts of a document item.
struct tDocumentItemFields {
  uint8_t text8022[201]{};
  uint8_t text8021[101]{};
};
extern const tFieldList DOCUMENTITEMTEMPLATE[];

// The fields of a voice greeting shown in its folder's list.
struct tVoiceGreetingFields {
  int16_t field8200 = 0;
  int16_t field8202 = 0;
  int16_t field8203 = 0;
  int16_t field1011 = 0;
  uint8_t text8210[80]{};
  uint8_t text8211[80]{};
  int32_t field1003 = 0;
  int32_t field1001 = 0;
  int32_t field1002 = 0;
  int16_t field1007 = 0;
  int32_t field1004 = 0;
  int32_t field8030 = 0;
};
extern const tFieldList VOICEGREETINGITEMTEMPLATE[];

// The two 32-bit fields of an attachment.
struct tAttachFields {
  int32_t field8028 = 0;
  int32_t field8027 = 0;
};
extern const tFieldList AttachFieldsTemplate[];

// A message box: three values under field 8012.
struct tMessageBoxFields {
  uint8_t text[256]{};
  uint8_t title[64]{};
  int16_t number = 0;
};
extern const tFieldList MessageBoxTemplate[];

// The fields of an item sent with its listing, read from the item record's image (tItemRec):
// 8010 the name, 9 the subject, 37 the copy of the document's flags word (offset 158), 46 the
// expiry word (offset 10), 51 the second flags word and the word kept after it (offsets
// 154-157); each skipped when empty or zero.
extern const tFieldList ItemRecFormTemplate[];

// The same fields of an item whose name or subject is kept in its soft data: a name of 63 and a
// subject of 81 characters.
struct tExtItemRecFields {
  uint8_t name[64]{};
  uint8_t subject[82]{};
  uint8_t docFlags[2]{};
  int32_t expiry = 0;
  uint8_t flags2[4]{};
};
extern const tFieldList ExtItemRecFormTemplate[];
struct tItemRec;
// Fills the fields from the item, with the long name and subject given (length-prefixed; null
// takes the item's own); texts are cut to 63 and 81 characters.
void MakeExtItemRecFields(const tItemRec& item, const uint8_t* name, const uint8_t* subject,
                          tExtItemRecFields* out);
