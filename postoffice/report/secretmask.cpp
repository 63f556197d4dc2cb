/*
 * Copies a report text character by character and puts a mask in place of a value that follows a
 * secret's name. After each copied letter NameEndingAt looks back for a name; if one ends there,
 * the scan reads ahead over the separator and the value. The result is built at full length and
 * cut to the caller's buffer at the end.
 */
#include "postoffice/report/secretmask.h"

#include <cctype>
#include <strings.h>

#include <cstring>
#include <string>

namespace {

constexpr const char* kSecretNames[] = {"password", "passwd", "passphrase", "pwd",
                                        "secret",   "key",    "token"};
constexpr const char* kMask = "****";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool EndsValue(char c) { return c == 0 || isspace(static_cast<unsigned char>(c)) || c == ',' || c == ';'; }

// Length of the secret name ending at text[end - 1], 0 when none ends there.
size_t NameEndingAt(const char* text, size_t end) {
  for (const char* name : kSecretNames) {
    const size_t length = strlen(name);
    if (length <= end && strncasecmp(text + end - length, name, length) == 0) return length;
  }
  return 0;
}

}  // namespace

int MaskReportSecrets(const char* text, char* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return 0;
  out[0] = 0;
  if (text == nullptr) return 0;
  std::string result;
  int masked = 0;
  const size_t length = strlen(text);
  size_t i = 0;
  while (i < length) {
    result.push_back(text[i]);
    ++i;
    if (!isalpha(static_cast<unsigned char>(text[i - 1])) || NameEndingAt(text, i) == 0) continue;
    // For example "keyboard=x" is left alone, because a letter follows "key".
    if (i < length && isalpha(static_cast<unsigned char>(text[i]))) continue;  // inside a word
    // After the name: blanks, an optional "=" or ":", blanks, then the value.
    size_t j = i;
    while (j < length && IsBlank(text[j])) ++j;
    bool separator = false;
    if (j < length && (text[j] == '=' || text[j] == ':')) {
      separator = true;
      ++j;
      while (j < length && IsBlank(text[j])) ++j;
    }
    const bool quoted = j < length && (text[j] == '\'' || text[j] == '"');
    // Without a separator or a quote the name is an ordinary word, as in "key 5 not found".
    if (!separator && !quoted) continue;
    size_t valueStart = j;
    size_t valueEnd = j;
    if (quoted) {
      const char quote = text[j];
      valueStart = j + 1;
      valueEnd = valueStart;
      while (valueEnd < length && text[valueEnd] != quote) ++valueEnd;
    } else {
      while (!EndsValue(text[valueEnd])) ++valueEnd;
    }
    if (valueEnd == valueStart) continue;  // nothing to hide
    // Blanks, separator and opening quote are kept: Password: 'ab c' becomes Password: '****'. The
    // scan resumes at valueEnd, so the next round copies the closing quote.
    result.append(text + i, valueStart - i);
    result.append(kMask);
    ++masked;
    i = valueEnd;
  }
  const size_t copied = result.size() < capacity - 1 ? result.size() : capacity - 1;
  memcpy(out, result.data(), copied);
  out[copied] = 0;
  return masked;
}
