// Field templates of the forms the object store itself fills and reads, with the structures
// they map.
#pragma once

#include <cstdint>

#include "store/formdata.h"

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
