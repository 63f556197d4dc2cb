/*
 * Parses a text of keywords and values against a table, and stores the value of a known keyword in
 * a record or passes it to a callback. KWStrToStruct drives the loop: one token is the keyword, a
 * linear scan finds its row, GetValue reads the value, and the row's kind picks the conversion.
 * The tokeniser answers where it stopped, and that pointer is the only parse state carried from
 * call to call. SubstituteEscapes serves the string fields; CopyWithEscapes works in the other
 * direction.
 */
#include "base/text/zqkeyword.h"

#include <cstring>

#include "base/text/zqnumtext.h"
#include "base/text/zqstring.h"

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

const char* KWNextToken(const char* text, char* destination, int capacity) {
  int n = 0;
  destination[0] = '\0';
  if (text == nullptr) return text;
  for (;;) {
    while (IsSpace(*text)) ++text;
    // The line end that stops a comment is itself white space, so the next pass skips it and may
    // meet another comment line.
    if (*text != '/') break;
    while (*text != '\0' && *text != '\n' && *text != '\r') ++text;
  }
  if (*text == '"' || *text == '\'') {
    const char quote = *text++;
    while (*text != '\0' && *text != quote) {
      if (n < capacity) destination[n++] = *text;
      ++text;
    }
    if (*text == quote) ++text;
  } else {
    while (*text != '\0' && !IsSpace(*text)) {
      if (n < capacity) destination[n++] = *text;
      ++text;
    }
  }
  destination[n] = '\0';
  return text;
}

const char* GetValue(const char* text, char* destination, int capacity) {
  text = KWNextToken(text, destination, capacity);
  // "PORT = 95" gives "=" and then "95"; the "=" token is dropped whole, so blanks must part it
  // from keyword and value.
  if (destination[0] == '=') text = KWNextToken(text, destination, capacity);
  return text;
}

int KWStrToStruct(const char* text, const tKeyWordList* table, void* record, int escapes,
                  tKWCallback callback) {
  char keyword[kKWTokenMax + 1];
  char value[kKWTokenMax + 1];
  for (;;) {
    text = KWNextToken(text, keyword);
    // An empty quoted token in keyword position also ends the parse here.
    if (keyword[0] == '\0') return 0;
    const tKeyWordList* row = table;
    while (row->keyword[0] != '\0' && std::strcmp(row->keyword, keyword) != 0) ++row;
    // Read before the row is judged, so the value of an unknown keyword is not taken for the next
    // keyword.
    text = GetValue(text, value);
    if (row->keyword[0] == '\0') continue;
    if (callback != nullptr) {
      if (row->id != 0) {
        Str255 pvalue;
        CtoPstrcpy(pvalue, value);
        callback(row->id, row->kind, pvalue);
      }
      continue;
    }
    unsigned char* field = static_cast<unsigned char*>(record) + row->offset;
    Str255 pvalue;
    switch (row->kind) {
      case kKWShort:
      case kKWLong: {
        int32_t number = 0;
        ZQStringToNum(CtoPstrcpy(pvalue, value), &number);
        if (row->kind == kKWShort) {
          // 70000 is stored as 4464, which is 70000 - 65536.
          const int16_t low = int16_t(uint16_t(uint32_t(number)));
          std::memcpy(field, &low, sizeof low);
        } else {
          std::memcpy(field, &number, sizeof number);
        }
        break;
      }
      case kKWPString:
        if (escapes != 0) {
          // Both forms fill capacity + 1 bytes: first the characters and a NUL, then a length byte
          // and the characters.
          SubstituteEscapes(reinterpret_cast<char*>(field), value, row->capacity);
          CtoPstr(reinterpret_cast<char*>(field));
        } else {
          pstrncpy(field, CtoPstrcpy(pvalue, value), row->capacity);
        }
        break;
      default:
        break;
    }
  }
}

void SubstituteEscapes(char* destination, const char* source, int capacity) {
  int n = 0;
  while (*source != '\0' && n < capacity) {
    char c = *source++;
    if (c == '\\') {
      if (*source == '\0') break;
      c = *source++;
      if (c == 'n') c = '\n';
      else if (c == 'r') c = '\r';
    }
    destination[n++] = c;
  }
  destination[n] = '\0';
}

void CopyWithEscapes(char* destination, const char* source, int capacity) {
  int n = 0;
  for (; *source != '\0' && n < capacity; ++source) {
    if (*source == '\n' || *source == '\r') {
      destination[n++] = '\\';
      if (n < capacity) destination[n++] = *source == '\n' ? 'n' : 'r';
    } else {
      destination[n++] = *source;
    }
  }
  destination[n] = '\0';
}
