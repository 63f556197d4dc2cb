/*
 * Expands "#<field>{default}" tokens while copying a template into a bounded buffer. The scanner
 * hands each token to LookUp, which tries the object's form part first and the caller's form data
 * second, and ValueText turns the stored bytes into text. The form part is loaded at the first
 * token that needs it and kept for the rest of the call. A lookup separates a missing field, which
 * takes the default, from a field without usable text, which yields nothing.
 */
#include "store/copy/substvars.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "postoffice/server/pohelpers.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/record/document.h"
#include "store/record/formdata.h"
#include "store/record/objtypes.h"
#include "store/record/storeenv.h"

namespace {

// The largest form part read for a lookup; a larger one is not searched.
constexpr int64_t kMaxFormPart = 16 * 1024 * 1024;

// Form values are stored high byte first, whatever the byte order of the machine.
uint16_t BE16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t BE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// What a lookup found.
enum class tLookup { kAbsent, kEmpty, kText };

// Turns a value (type word and data, `length` bytes) into its text. Texts are translated from
// `charset` to the post office's.
tLookup ValueText(const uint8_t* value, uint32_t length, uint16_t charset, std::string* text) {
  // Too short for a type word: the field exists but has no text, so the default is not used.
  if (length < 2) return tLookup::kEmpty;
  uint16_t type = BE16(value);
  const uint8_t* data = value + 2;
  uint32_t dataLength = length - 2;
  char number[24];
  switch (type) {
    case kFVString:
    case kFVText107: {
      if (dataLength < 1) return tLookup::kEmpty;
      uint32_t count = data[0];
      // The length byte is not relied on beyond the data present: with dataLength 3 and a length
      // byte of 9, count becomes 2. Being one byte, the length cannot exceed 255, so it fits the
      // Str255.
      if (count > dataLength - 1) count = dataLength - 1;
      if (count > uint32_t(kSubstMaxText)) count = kSubstMaxText;
      Str255 pstr{};
      pstr[0] = uint8_t(count);
      std::memcpy(pstr + 1, data + 1, count);
      uint16_t target = StoreCharset();
      if (charset != target) ZQTranslatePStr(pstr, charset, target);
      text->assign(reinterpret_cast<const char*>(pstr + 1), pstr[0]);
      return tLookup::kText;
    }
    case kFVCheckBox:
    case kFVShort:
      if (dataLength < 2) return tLookup::kEmpty;
      // The cast to int16_t restores the sign: the bytes FF FE print as -2, not 65534.
      std::snprintf(number, sizeof number, "%hd", int16_t(BE16(data)));
      text->assign(number);
      return tLookup::kText;
    case kFVLong:
      if (dataLength < 4) return tLookup::kEmpty;
      std::snprintf(number, sizeof number, "%ld", long(int32_t(BE32(data))));
      text->assign(number);
      return tLookup::kText;
    default:
      return tLookup::kEmpty;
  }
}

// The object's form part, read once per substitution.
struct tObjectForm {
  bool loaded = false;
  std::vector<uint8_t> bytes;
  uint16_t charset = 0;
};

void LoadObjectForm(tOCB* object, tObjectForm* form) {
  // Set before any check can fail, so an object without a readable form part is not tried again
  // for later tokens.
  form->loaded = true;
  if (object == nullptr || object->ofr == nullptr) return;
  _OFR* ofr = object->ofr;
  if (object->objType < 0 || object->objType >= int32_t(kObjTypeCount)) return;
  if ((ObjProps[object->objType] & kPropDocument) == 0) return;
  const tDocHeader& header = *ofr->Doc();
  form->charset = header.Charset();
  int64_t size = DocPartSize(header, kPartForm);
  if (size <= 0 || size > kMaxFormPart) return;
  form->bytes.resize(size_t(size));
  if (ReadDoc(ofr, object->objType, kPartForm, 0, int32_t(size), form->bytes.data()) != 0) {
    // A partly filled buffer must not be searched; empty bytes send LookUp on to the form data.
    form->bytes.clear();
  }
}

tLookup LookUp(uint32_t fieldNumber, tOCB* object, tObjectForm* form, const uint8_t* formData,
               int32_t formDataLength, std::string* text) {
  // Field IDs are 16 bits wide. Without this test the cast below would turn #65537 into field 1;
  // instead it is absent and gets its default.
  if (fieldNumber == 0 || fieldNumber > 0xFFFF) return tLookup::kAbsent;
  uint16_t fieldID = uint16_t(fieldNumber);
  if (object != nullptr) {
    if (!form->loaded) LoadObjectForm(object, form);
    if (!form->bytes.empty()) {
      tURecHeader header;
      int32_t headerLength = 0;
      const uint8_t* start = nullptr;
      if (FindRec(form->bytes.data(), fieldID, 0, int32_t(form->bytes.size()), &header,
                  &headerLength, &start) == 0) {
        uint32_t valueLength = GetURecLen(header);
        size_t at = size_t(start - form->bytes.data()) + size_t(headerLength);
        // Subtracting after the first comparison keeps the test free of overflow. A record that
        // claims to run past the end of the part is passed over, and the form data gets its turn.
        if (at <= form->bytes.size() && valueLength <= form->bytes.size() - at) {
          return ValueText(form->bytes.data() + at, valueLength, form->charset, text);
        }
      }
    }
  }
  if (formData != nullptr && formDataLength > 0) {
    const uint8_t* record = formData;
    int32_t remaining = formDataLength;
    while (record != nullptr && remaining > 0) {
      uint16_t id = 0;
      uint32_t valueLength = 0;
      const uint8_t* value = nullptr;
      const uint8_t* next = GetNextFormRec(record, &remaining, &id, &valueLength, &value);
      if (next == nullptr) break;
      // The first record with the ID decides, even if its value has no text.
      if (id == fieldID) return ValueText(value, valueLength, StoreCharset(), text);
      record = next;
    }
  }
  return tLookup::kAbsent;
}

}  // namespace

int SubstituteVarsWithFieldData(char* out, int32_t outSize, const char* templ,
                                int32_t templateLength, tOCB* object, const uint8_t* formData,
                                int32_t formDataLength) {
  if (outSize <= 0) return templateLength <= 0 ? 1 : 0;
  int32_t used = 0;
  const int32_t room = outSize - 1;  // one byte is kept for the NUL
  int complete = 1;
  // Appends bytes or, when they do not fit, as many as do, and then clears complete, which ends
  // the main loop. With outSize 5 the room is 4: "Hello" becomes "Hell" and the answer is 0.
  auto put = [&](const char* bytes, size_t count) {
    size_t fits = size_t(room - used);
    if (count > fits) {
      std::memcpy(out + used, bytes, fits);
      used = room;
      complete = 0;
      return false;
    }
    std::memcpy(out + used, bytes, count);
    used += int32_t(count);
    return true;
  };
  tObjectForm form;
  int32_t i = 0;
  const int32_t n = templ == nullptr ? 0 : templateLength;
  while (i < n && complete) {
    char c = templ[i];
    if (c == '\\' && i + 1 < n && templ[i + 1] == '#') {
      put("#", 1);
      i += 2;
      continue;
    }
    if (c != '#' || i + 1 >= n || templ[i + 1] < '0' || templ[i + 1] > '9') {
      put(&c, 1);
      ++i;
      continue;
    }
    // A token: its field number (at most 9 digits kept), then an optional default text.
    ++i;
    uint32_t field = 0;
    int32_t digits = 0;
    while (i < n && templ[i] >= '0' && templ[i] <= '9') {
      // Nine digits reach at most 999999999, which fits 32 bits. Further digits are consumed but
      // dropped, so they do not show up in the output.
      if (digits < kSubstMaxFieldDigits) field = field * 10 + uint32_t(templ[i] - '0');
      ++digits;
      ++i;
    }
    std::string fallback;
    if (i < n && templ[i] == '{') {
      ++i;
      // The default ends at the first closing brace and has no escape for one. Without a closing
      // brace the rest of the template is taken as the default.
      while (i < n && templ[i] != '}') {
        if (int32_t(fallback.size()) < kSubstMaxDefault) fallback.push_back(templ[i]);
        ++i;
      }
      if (i < n) ++i;  // the closing brace
    }
    std::string value;
    tLookup found = LookUp(field, object, &form, formData, formDataLength, &value);
    const std::string& replacement = found == tLookup::kAbsent ? fallback : value;
    if (!replacement.empty()) put(replacement.data(), replacement.size());
  }
  out[used] = '\0';
  return complete;
}
