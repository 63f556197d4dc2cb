/*
 * Turns times into date and time texts in the style of a locale. On loading a locale, its formats
 * are broken into items, rewritten into five strftime formats and stored in gState; the string
 * functions then pick one by slot, run strftime on it and translate the result into the system
 * character set. The state is shared under gLock and loaded on first use, unless ZQSetDateLocale
 * has loaded a locale before. The public format functions work only on their arguments and take no
 * lock.
 */
#include "base/time/zqdatetext.h"

#include <langinfo.h>
#include <locale.h>

#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "base/text/zqrestranslate.h"
#include "base/text/zqstring.h"
#include "base/time/zqtime.h"

namespace {

constexpr size_t kFormatCapacity = 101;  // formats are kept to 100 characters
constexpr size_t kTextCapacity = 256;    // a result of at most 255 characters and a NUL

// ---- strftime formats as items ----

struct Item {
  bool conversion;
  std::string text;  // the whole conversion ("%-d") or literal text ("%%" stays as it is)
  char letter;       // the conversion's letter
};

// Splits a format so that joining the item texts gives the same format again: "%-d. %B" becomes
// "%-d", ". " and "%B". Neighbouring literal text is gathered into one item, and no empty literal
// is stored, which the callers rely on when they look at the item before or after.
std::vector<Item> Tokenize(const std::string& format) {
  std::vector<Item> items;
  std::string literal;
  size_t i = 0;
  while (i < format.size()) {
    if (format[i] != '%') {
      literal += format[i++];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      // Kept doubled, because the joined items are used as a strftime format again.
      literal += "%%";
      i += 2;
      continue;
    }
    // %, flags, width, an E or O modifier, the letter.
    size_t j = i + 1;
    while (j < format.size() && std::strchr("_-0^#", format[j]) != nullptr) ++j;
    while (j < format.size() && format[j] >= '0' && format[j] <= '9') ++j;
    if (j < format.size() && (format[j] == 'E' || format[j] == 'O')) ++j;
    if (j >= format.size()) {  // a lone % at the end is text
      literal += format.substr(i);
      break;
    }
    if (!literal.empty()) items.push_back(Item{false, literal, 0});
    literal.clear();
    items.push_back(Item{true, format.substr(i, j + 1 - i), format[j]});
    i = j + 1;
  }
  if (!literal.empty()) items.push_back(Item{false, literal, 0});
  return items;
}

std::string Join(const std::vector<Item>& items) {
  std::string out;
  for (const Item& item : items) out += item.text;
  return out;
}

// Replaces the composite conversions by their parts.
std::vector<Item> Expand(const std::string& format, const char* dateFormat, const char* timeFormat,
                         const char* ampmFormat, int depth = 0) {
  std::vector<Item> out;
  for (const Item& item : Tokenize(format)) {
    const char* parts = nullptr;
    if (item.conversion) {
      switch (item.letter) {
        case 'D':
          parts = "%m/%d/%y";
          break;
        case 'F':
          parts = "%Y-%m-%d";
          break;
        case 'T':
          parts = "%H:%M:%S";
          break;
        case 'R':
          parts = "%H:%M";
          break;
        case 'r':
          parts = ampmFormat;
          break;
        case 'x':
          parts = dateFormat;
          break;
        case 'X':
          parts = timeFormat;
          break;
        default:
          break;
      }
    }
    // The depth limit ends the recursion when a locale's format contains itself, such as a date
    // format holding %x; the conversion is then left in place.
    if (parts == nullptr || depth > 3) {
      out.push_back(item);
      continue;
    }
    for (Item& part : Expand(parts, dateFormat, timeFormat, ampmFormat, depth + 1))
      out.push_back(std::move(part));
  }
  return out;
}

// The test for 0 is needed because strchr also finds the NUL that ends the set.
bool IsDateLetter(char c) { return c != 0 && std::strchr("aAbBhdemyYCjuwGgUVW", c) != nullptr; }

// A conversion's text ends with its letter, so flags and width survive: "%-b" becomes "%-B".
void ChangeLetter(Item* item, char letter) {
  item->text.back() = letter;
  item->letter = letter;
}

void CopyOut(const std::string& text, char* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return;
  const size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Tells punctuation and blanks from words. Bytes from 0x80 up count as part of a word, so a UTF-8
// unit name is not a separator.
bool IsSeparator(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
      return false;
  return true;
}

// ---- The locale and its formats ----

struct LocaleState {
  // Owned; Load frees it when another locale takes its place.
  locale_t locale = static_cast<locale_t>(0);
  uint16_t charset = 0;  // the character set of the locale's texts; 0: pass bytes unchanged
  char formats[5][kFormatCapacity] = {};  // short, long, abbreviated, time, time without seconds
};

std::mutex gLock;
LocaleState gState;  // guarded by gLock

const char* Info(locale_t locale, nl_item item) {
  const char* text = nl_langinfo_l(item, locale);
  return text != nullptr ? text : "";
}

uint16_t CharsetOf(locale_t locale) {
  std::string codeset = Info(locale, CODESET);
  // Upper case is made by hand for ASCII only, so the comparison does not depend on the current
  // locale.
  for (char& c : codeset) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
  if (codeset == "UTF-8" || codeset == "UTF8") return 65001;
  if (codeset == "ISO-8859-1") return 28591;
  if (codeset == "ISO-8859-15") return 28605;
  return 0;
}

void DeriveFormats(LocaleState* state) {
  const locale_t loc = state->locale;
  const char* dateFormat = Info(loc, D_FMT);
  const char* ampmFormat = Info(loc, T_FMT_AMPM);
  const char* timeFormat = Info(loc, T_FMT);
  // The empty formats are replaced before any expansion, since these strings also stand in for %x
  // and %X inside the other formats.
  if (*timeFormat == '\0') timeFormat = *ampmFormat != '\0' ? ampmFormat : "%H:%M:%S";
  if (*dateFormat == '\0') dateFormat = "%m/%d/%y";

  CopyOut(Join(Expand(dateFormat, dateFormat, timeFormat, ampmFormat)), state->formats[0],
          kFormatCapacity);
  char longFormat[kFormatCapacity] = {};
  // Sources are tried in order: the locale's full date format, its date and time format, then a
  // fixed one. An empty result means that no date conversion was found.
  ZQLongDateFormatFrom(Info(loc, _DATE_FMT), dateFormat, timeFormat, ampmFormat, longFormat,
                       sizeof longFormat);
  if (longFormat[0] == '\0')
    ZQLongDateFormatFrom(Info(loc, D_T_FMT), dateFormat, timeFormat, ampmFormat, longFormat,
                         sizeof longFormat);
  if (longFormat[0] == '\0') CopyOut("%A %-e %B %Y", longFormat, sizeof longFormat);
  CopyOut(longFormat, state->formats[1], kFormatCapacity);
  ZQAbbreviatedDateFormat(longFormat, state->formats[2], kFormatCapacity);
  CopyOut(Join(Expand(timeFormat, dateFormat, timeFormat, ampmFormat)), state->formats[3],
          kFormatCapacity);
  ZQTimeFormatWithoutSeconds(timeFormat, ampmFormat, state->formats[4], kFormatCapacity);
}

// Loads a locale into *state; false when it does not exist.
bool Load(const char* name, LocaleState* state) {
  const locale_t loc = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, name, static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return false;
  // The old locale is freed only after the new one exists, so a failed load leaves the state fully
  // usable.
  if (state->locale != static_cast<locale_t>(0)) freelocale(state->locale);
  state->locale = loc;
  state->charset = CharsetOf(loc);
  DeriveFormats(state);
  return true;
}

// REQUIRES: gLock held.
void EnsureLoaded() {
  // Tries the locale of the environment first, then "C".
  if (gState.locale != static_cast<locale_t>(0)) return;
  if (!Load("", &gState)) (void)Load("C", &gState);
}

// Formats time with format slot `slot` into out (kTextCapacity bytes, NUL-terminated), in the
// system character set.
void Format(uint32_t time, int slot, char* out) {
  // Emptied first, so that each early return leaves a valid text.
  out[0] = '\0';
  ZQDateTimeRec date;
  ZQSecondsToDate(time, &date);
  struct tm fields;
  MacTimeToTm(time, &fields);
  // Days since 1 January, counted from 0 (1 February gives 31), as strftime needs for %j and the
  // week numbers.
  fields.tm_yday =
      int(ZQDaysFrom1904(date.year, date.month, date.day) - ZQDaysFrom1904(date.year, 1, 1));
  // Held to the end of the function, translation included. The mutex is not recursive, so nothing
  // called below may come back into a function here that locks it.
  std::lock_guard<std::mutex> hold(gLock);
  EnsureLoaded();
  if (gState.locale == static_cast<locale_t>(0)) return;
  char text[kTextCapacity];
  const size_t n = strftime_l(text, sizeof text, gState.formats[slot], &fields, gState.locale);
  if (n == 0) return;  // failure or an empty format: an empty text
  bool plain = true;
  // Pure ASCII text is copied as it is and needs no translator.
  for (size_t i = 0; i < n; ++i) plain = plain && static_cast<unsigned char>(text[i]) < 0x80;
  if (plain || gState.charset == 0) {
    std::memcpy(out, text, n + 1);
    return;
  }
  // Translated as resource strings are (ZQResTranslate, through the character-set dispatcher):
  // from the locale's encoding into the system character set.
  const uint32_t written = ZQResTranslate(reinterpret_cast<const unsigned char*>(text), uint32_t(n),
                                          gState.charset, reinterpret_cast<unsigned char*>(out),
                                          kTextCapacity - 1, ZQResSystemCharset());
  if (written == 0) {
    // No translator at hand (before start-up made them): the locale's own bytes beat nothing.
    std::memcpy(out, text, n + 1);
    return;
  }
  // The count is limited before it serves as an index, which keeps the NUL inside the buffer.
  out[written < kTextCapacity - 1 ? written : kTextCapacity - 1] = '\0';
}

// A form other than long or abbreviated gets the short format.
int DateSlot(tZQDateForm form) { return form == kZQLongDate ? 1 : (form == kZQAbbrevDate ? 2 : 0); }

}  // namespace

int ZQSetDateLocale(const char* name) {
  std::lock_guard<std::mutex> hold(gLock);
  return Load(name != nullptr ? name : "", &gState) ? 1 : 0;
}

// The buffer must hold kTextCapacity bytes, as no size is passed.
void ZQDateString(uint32_t time, tZQDateForm form, char* out) {
  if (out != nullptr) Format(time, DateSlot(form), out);
}

void ZQDateString(uint32_t time, tZQDateForm form, StringPtr out) {
  if (out == nullptr) return;
  char text[kTextCapacity];
  Format(time, DateSlot(form), text);
  CtoPstrcpy(out, text);
}

void ZQTimeString(uint32_t time, int withSeconds, char* out) {
  if (out != nullptr) Format(time, withSeconds != 0 ? 3 : 4, out);
}

void ZQTimeString(uint32_t time, int withSeconds, StringPtr out) {
  if (out == nullptr) return;
  char text[kTextCapacity];
  Format(time, withSeconds != 0 ? 3 : 4, text);
  CtoPstrcpy(out, text);
}

void ZQMakeDateTimeString(uint32_t time, tZQDateForm dateForm, int withSeconds, StringPtr out,
                          int capacity) {
  if (out == nullptr) return;
  Str255 date, clock;
  ZQDateString(time, dateForm, date);
  ZQTimeString(time, withSeconds, clock);
  // Emptied because pstrcatn appends to what is there.
  out[0] = 0;
  static const unsigned char kTwoBlanks[] = {2, ' ', ' '};
  pstrcatn(out, date, capacity);
  pstrcatn(out, kTwoBlanks, capacity);
  pstrcatn(out, clock, capacity);
}

void ZQDateTextFormat(int form, char* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return;
  out[0] = '\0';
  if (form < 0 || form > 4) return;
  std::lock_guard<std::mutex> hold(gLock);
  EnsureLoaded();
  CopyOut(gState.formats[form], out, capacity);
}

void ZQLongDateFormatFrom(const char* dateTimeFormat, const char* dateFormat,
                          const char* timeFormat, const char* ampmFormat, char* out,
                          size_t capacity) {
  // Expanding first brings out the time parts hidden in composites such as %T or %r, so that they
  // can be dropped one by one.
  const std::vector<Item> items = Expand(
      dateTimeFormat != nullptr ? dateTimeFormat : "", dateFormat != nullptr ? dateFormat : "",
      timeFormat != nullptr ? timeFormat : "", ampmFormat != nullptr ? ampmFormat : "");
  std::string result, pending;
  bool anyKept = false, droppedBefore = false, lastKept = false;
  for (Item item : items) {
    if (!item.conversion) {
      pending += item.text;
      continue;
    }
    if (!IsDateLetter(item.letter)) {
      // A dropped conversion takes the text before it along. In "%a %b %e %H:%M:%S %Z %Y" the
      // blank before %H, both colons and the blank before %Z vanish; the blank before %Y stays,
      // giving "%A %B %-e %Y".
      pending.clear();
      droppedBefore = true;
      lastKept = false;
      continue;
    }
    // Text after a dropped leading part is left out too: "%H:%M %d/%m" gives "%d/%m" without a
    // blank in front.
    if (anyKept || !droppedBefore) result += pending;
    pending.clear();
    if (item.letter == 'a') ChangeLetter(&item, 'A');
    if (item.letter == 'b' || item.letter == 'h') ChangeLetter(&item, 'B');
    // %e pads a single-digit day with a blank; the dash flag removes the padding.
    if (item.text == "%e") item.text = "%-e";
    result += item.text;
    anyKept = lastKept = true;
  }
  if (lastKept) result += pending;
  CopyOut(anyKept ? result : std::string(), out, capacity);
}

void ZQAbbreviatedDateFormat(const char* format, char* out, size_t capacity) {
  std::vector<Item> items = Tokenize(format != nullptr ? format : "");
  for (Item& item : items) {
    if (!item.conversion) continue;
    if (item.letter == 'A') ChangeLetter(&item, 'a');
    if (item.letter == 'B') ChangeLetter(&item, 'b');
  }
  CopyOut(Join(items), out, capacity);
}

void ZQTimeFormatWithoutSeconds(const char* timeFormat, const char* ampmFormat, char* out,
                                size_t capacity) {
  const char* t = timeFormat != nullptr ? timeFormat : "";
  // Expansion makes the %S inside %T, %r or %X visible as an item of its own.
  std::vector<Item> items = Expand(t, "", t, ampmFormat != nullptr ? ampmFormat : "");
  std::vector<Item> kept;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].conversion || items[i].letter != 'S') {
      kept.push_back(items[i]);
      continue;
    }
    const bool textBefore = !kept.empty() && !kept.back().conversion;
    const bool conversionBeforeText = kept.size() >= 2 && kept[kept.size() - 2].conversion;
    // "%H:%M:%S" loses its second colon with the seconds and becomes "%H:%M"; "%I:%M:%S %p"
    // becomes "%I:%M %p". The text must follow a conversion, so literal text that opens the format
    // is not removed here.
    if (textBefore && conversionBeforeText && IsSeparator(kept.back().text)) {
      kept.pop_back();  // ":%S"
      continue;
    }
    // A word before %S (Japanese "%M<minutes>%S<seconds>") or a leading %S: the seconds' own
    // word (or separator) follows it, up to a blank; that text item is copied later in this
    // loop, already shortened.
    if (i + 1 < items.size() && !items[i + 1].conversion) {
      std::string& next = items[i + 1].text;
      const size_t blank = next.find(' ');
      // With a blank in the text, the part from the blank on stays, so a following %p is still set
      // apart; without one the whole text goes.
      next.erase(0, blank == std::string::npos ? next.size() : blank);
    }
  }
  CopyOut(Join(kept), out, capacity);
}
