/*
 * Turns directory entries, groups and routes into the text lines that sync documents and sync
 * services carry. CRtoSyncLine picks the builder for a kind of service, and the builders hand
 * group entries to CRGroupToSyncLine. Each builder composes its line in a local string and appends
 * it to the caller's text at the end, so a refused entry leaves that text unchanged. Names pass
 * through the escaping functions on the way, which keeps tabs, quotes and line ends inside a value
 * from being read as separators.
 */
#include "messaging/gateways/syncline.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/text/zqcharset.h"
#include "base/text/zqstring.h"
#include "base/text/zqtranslate.h"
#include "messaging/gateways/gwtable.h"
#include "poadmin/usercfg/usercfg.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/privs/privgroups.h"
#include "store/record/formdata.h"
#include "store/record/storeenv.h"

// Optional hook for sites that are not in the gateway table; SyncSiteName tests it for null and
// passes its result on.
int (*gSyncRouteSiteName)(int32_t site, uint8_t* name) = nullptr;

namespace {

constexpr uint16_t kVoiceNumbersField = 1255;
constexpr int32_t kVoiceNumbersMax = 100;
constexpr int32_t kMailAccountsRoom = 499;
constexpr uint16_t kKindMailAccounts = 0x0100;
constexpr int32_t kGroupDeleted = 1048;

// Tabs, line ends and backslashes become two-character escapes, and other control characters
// become a space, so a value cannot end its line early. Quotes are escaped only for quoted values:
// a"b becomes a\"b there and stays a"b in a tab-separated field. Null gives an empty string.
std::string Escaped(const uint8_t* text, bool quoted) {
  std::string out;
  if (text == nullptr) return out;
  for (int i = 1; i <= text[0]; ++i) {
    const uint8_t c = text[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '"':
        out += quoted ? "\\\"" : "\"";
        break;
      default:
        out += c < 32 ? ' ' : char(c);
        break;
    }
  }
  return out;
}

std::string Q(const uint8_t* text) { return QuotedSyncValue(text); }
std::string F(const uint8_t* text) { return FieldSyncValue(text); }

// Makes a length-prefixed string, cut to max characters; out needs max + 1 bytes.
void SetP(uint8_t* out, const char* text, int32_t max) {
  size_t n = std::strlen(text);
  if (n > size_t(max)) n = size_t(max);
  out[0] = uint8_t(n);
  std::memcpy(out + 1, text, n);
}

// A full string stays as it is and the character is dropped.
void AppendC(uint8_t* out, uint8_t c, int32_t max) {
  if (out[0] < max) out[++out[0]] = c;
}

// The entry's first privilege group, or -1.
int32_t FirstGroup(const tClientRec& entry) {
  int32_t position = 1;
  return NextPG(entry.pgList, &position);
}

// The aliases of the entry cleaned (tabs and line ends gone), 201 bytes.
void CleanAliases(const tClientRec& entry, uint8_t* out) {
  const uint8_t* aliases = CRAliases(entry);
  std::memcpy(out, aliases, size_t(aliases[0]) + 1);
  CleanupAlias(out, false);
}

// The automatic alias of a user without aliases (rules 1104-1110); 0 when it cannot be made.
int MakeAutoAlias(const tClientRec& entry, int32_t rule, uint8_t* out) {
  // For first name Ann, initials B, last name Lee and client ID 1234, rules 1105 to 1110 give
  // ALee, ABLee, AnnL, AnnLee, LeeAnn and A1234. Rule 1104 takes the user ID, and an unknown rule
  // leaves the alias empty and still returns 1.
  constexpr int32_t kMax = 65;
  out[0] = 0;
  const uint8_t* first = entry.firstName;
  const uint8_t* last = entry.lastName;
  switch (rule) {
    case 1104: pstrcatn(out, entry.userID, kMax); break;
    case 1105:
      if (first[0] != 0) AppendC(out, first[1], kMax);
      pstrcatn(out, last, kMax);
      break;
    case 1106:
      if (first[0] != 0) AppendC(out, first[1], kMax);
      pstrcatn(out, entry.initials, kMax);
      pstrcatn(out, last, kMax);
      break;
    case 1107:
      pstrcatn(out, first, kMax);
      if (last[0] != 0) AppendC(out, last[1], kMax);
      break;
    case 1108:
      pstrcatn(out, first, kMax);
      pstrcatn(out, last, kMax);
      break;
    case 1109:
      pstrcatn(out, last, kMax);
      pstrcatn(out, first, kMax);
      return 1;
    case 1110: {
      // The last name stands in when there is no first name; with neither, the alias is the number
      // alone.
      const uint8_t* from = first[0] != 0 ? first : last;
      if (from[0] != 0) AppendC(out, from[1], kMax);
      char digits[16];
      std::snprintf(digits, sizeof digits, "%ld", long(entry.cid));
      uint8_t number[17];
      SetP(number, digits, 15);
      pstrcatn(out, number, kMax);
      return 1;
    }
    default: return 1;
  }
  // A quote or control character rejects the alias, and CRtoAliasLine then drops the entry's whole
  // line.
  if (HasIllegalChars(out)) return 0;
  // The alias is converted from the store's character set to ASCII through a second buffer and
  // then copied back over out.
  uint8_t translated[256] = {0};
  (void)ZQTranslate(translated, kCharsetASCII, uint16_t(kMax), out, StoreCharset());
  std::memcpy(out, translated, size_t(translated[0]) + 1);
  return 1;
}

void AppendFormat(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// For numbers and short tags only: the result is cut at 63 characters. Names and other text of
// open length are therefore added to the line directly.
void AppendFormat(std::string* out, const char* format, ...) {
  char text[64];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  *out += text;
}

}  // namespace

std::string QuotedSyncValue(const uint8_t* text) { return Escaped(text, true); }
std::string FieldSyncValue(const uint8_t* text) { return Escaped(text, false); }

// The empty string for other operations makes a DS line in a downloaded document start straight
// with the entry's kind, without an operation column.
const char* UDOpToString(tSyncOp operation) {
  switch (operation) {
    case kSyncOpAdd: return "A\t";
    case kSyncOpDelete: return "D\t";
    case kSyncOpUpdate: return "U\t";
    default: return "";
  }
}

// Illegal are the double quote and the codes below 32; codes from 128 up pass. Null counts as
// clean text and gives 0.
int HasIllegalChars(const uint8_t* text) {
  if (text == nullptr) return 0;
  for (int i = 1; i <= text[0]; ++i) {
    if (text[i] == '"' || text[i] < 32) return 1;
  }
  return 0;
}

// Looks at the three name parts only. Aliases and the user ID are not tested, so builders that
// need them tested do it themselves.
int GoodQualityCR(const tClientRec& entry) {
  return !HasIllegalChars(entry.firstName) && !HasIllegalChars(entry.lastName) &&
         !HasIllegalChars(entry.initials);
}

// Writes the chosen group's number, or "." with result 0 when the entry has none, so the column is
// never empty. out must hold 12 bytes.
int GetOUPGStr(const tClientRec& entry, char* out, int32_t selector) {
  const int32_t group = ChooseOUPG(entry.pgList, selector);
  if (group < 0) {
    std::strcpy(out, ".");
    return 0;
  }
  std::snprintf(out, 12, "%ld", long(group));
  return 1;
}

// The gateway table comes first and gives a name of at most 23 characters with result 4. Site 0
// skips that lookup but still reaches the hook; without a hook the name stays empty and the result
// is 0.
int SyncSiteName(int32_t site, uint8_t* name) {
  name[0] = 0;
  tGatewayRec gateway;
  if (site != 0 && FindGWRSite(site, &gateway) >= 0) {
    name[0] = 0;
    pstrcatn(name, gateway.name, 23);
    return 4;
  }
  if (gSyncRouteSiteName != nullptr) return gSyncRouteSiteName(site, name);
  return 0;
}

// Copies the first usable voice number field of the entry's form data into out, at most 100
// characters after the length byte. Returns 0 with an empty out when the data is missing, invalid
// or of another type.
int GetVoiceDNs(const tClientRec& entry, uint8_t* out) {
  out[0] = 0;
  const int32_t length = entry.formsLength > kMaxFormsData ? kMaxFormsData : entry.formsLength;
  // The records are validated as a whole before the walk, which relies on their lengths.
  if (length <= 0 || ValidateFormData(entry.formsData, length) != 0) return 0;
  const uint8_t* record = entry.formsData;
  int32_t remaining = length;
  while (record != nullptr && remaining > 0) {
    uint16_t id = 0;
    uint32_t valueLength = 0;
    const uint8_t* value = nullptr;
    record = GetNextFormRec(record, &remaining, &id, &valueLength, &value);
    if (record == nullptr) break;
    if (id != kVoiceNumbersField || valueLength < 2) continue;
    // A value starts with its type in two bytes, high byte first, and the text follows.
    const uint16_t type = uint16_t(value[0] << 8 | value[1]);
    const uint8_t* data = value + 2;
    uint32_t n = valueLength - 2;
    if (type == kFVString) {
      if (n == 0) break;
      // The text's own length byte is held to what the value really has. In a value of 8 bytes, 2
      // are the type and 1 is the length, so a length byte of 9 is cut to 5.
      n = data[0] < n - 1 ? data[0] : n - 1;
      ++data;
    } else if (type != kFVText && type != kFVTextBlock) {
      break;
    }
    if (n > uint32_t(kVoiceNumbersMax)) n = kVoiceNumbersMax;
    out[0] = uint8_t(n);
    std::memcpy(out + 1, data, n);
    break;
  }
  return out[0] != 0;
}

int IsVoiceUser(const tClientRec& entry) {
  uint8_t numbers[256];
  return GetVoiceDNs(entry, numbers);
}

// Builds a line from the record of the entry's first privilege group. Returns 0 when there is no
// group, the record cannot be read, or the line kind demands a priority or label the group lacks.
int CRGroupToSyncLine(tSyncOp operation, const tClientRec& entry, int32_t kind, std::string* out) {
  const int32_t number = FirstGroup(entry);
  tGroupPrivs group;
  const int32_t error = number >= 0 ? GetGroupRec(int16_t(number), &group) : 1081;
  // A deleted group record is an error for other operations, but a delete must still be reported,
  // so that one combination goes on.
  if (error != 0 && !(error == kGroupDeleted && operation == kSyncOpDelete)) return 0;
  std::string line;
  switch (kind) {
    case kSyncLineAlias:
      if (group.ouPriority == 0 || group.ouLabel[0] == 0) return 0;
      AppendFormat(&line, "O\t%d\t", int(number));
      line += F(group.ouLabel) + "\t" + F(entry.lastName) + "\r";
      break;
    case kSyncLineVoice:
      if (group.ouPriority == 0) return 0;
      AppendFormat(&line, "O\t%d\t", int(number));
      line += F(group.name);
      AppendFormat(&line, "\t%d\t", int(group.ouPriority));
      line += F(group.text1277);
      AppendFormat(&line, "\t%d\t", int(group.field3409));
      line += F(group.text1280) + "\t" + F(group.text1278) + "\t" + F(group.text1279) + "\r";
      break;
    case kSyncLineDS:
      AppendFormat(&line, "%s%d\t", UDOpToString(operation), CRKind(entry));
      line += F(entry.lastName);
      AppendFormat(&line, "\t%ld\t%d\t", long(entry.cid), int(group.ouPriority));
      line += F(group.ouLabel) + "\r";
      break;
    default:
      return 0;
  }
  *out += line;
  return 1;
}

// AN and AE lines are quoted and separated by spaces, as in AN "Ann" "B" "Lee" "alee" 1234, and
// ignore the operation. DS lines are separated by tabs and begin with it.
int CRtoQVNameLine(tSyncOp operation, const tClientRec& entry, std::string* out, int32_t kind) {
  if (!GoodQualityCR(entry)) return 0;
  const uint8_t* aliases = CRAliases(entry);
  std::string line;
  switch (kind) {
    case kSyncLineAN:
    case kSyncLineAE:
      line = std::string(kind == kSyncLineAN ? "AN" : "AE") + " \"" + Q(entry.firstName) +
             "\" \"" + Q(entry.initials) + "\" \"" + Q(entry.lastName) + "\" \"" + Q(aliases) +
             "\" ";
      AppendFormat(&line, "%ld", long(entry.cid));
      if (kind == kSyncLineAE) line += " \"" + Q(entry.userID) + "\"";
      line += "\r";
      break;
    case kSyncLineDS: {
      // Groups have their own DS layout, and that function appends to out itself, so the local
      // line stays unused.
      if (IsGroupKind(CRKind(entry))) return CRGroupToSyncLine(operation, entry, kSyncLineDS, out);
      uint8_t names[256] = {0};
      GetOUPGNames(entry.pgList, names, 255);
      AppendFormat(&line, "%s%d\t", UDOpToString(operation), CRKind(entry));
      line += F(entry.firstName) + "\t" + F(entry.initials) + "\t" + F(entry.lastName) + "\t" +
              F(aliases);
      AppendFormat(&line, "\t%ld\t", long(entry.cid));
      line += F(entry.userID) + "\t" + F(names) + "\r";
      break;
    }
    default:
      // An unknown line kind counts as done although nothing was appended; a result of 1 does not
      // prove that out grew.
      return 1;
  }
  *out += line;
  return 1;
}

// Builds the alias line of an entry, whose first letter tells its sort: R, S, A, C, G or O, or *
// for a delete.
int CRtoAliasLine(tSyncOp operation, const tClientRec& entry, std::string* out, int force,
                  int32_t rule) {
  const int32_t kind = CRKind(entry);
  const bool hasExtension = (entry.flags & kCRHasExtension) != 0;
  const bool mailAccounts = (entry.kind & kKindMailAccounts) != 0;
  // Unless forced, an entry needs an extension, mail accounts, a group kind, or a user kind
  // together with an automatic alias rule. Deletes pass this test too, so an entry that fails it
  // causes no delete line.
  if (force == 0 && !hasExtension && !mailAccounts && !IsGroupKind(kind) &&
      !(IsUserKind(kind) && rule != kAutoAliasNone))
    return 0;
  std::string line;
  // A delete needs just the client ID, as in * and 1234. It comes before the name check, so an
  // entry whose names have become unusable can still be removed.
  if (operation == kSyncOpDelete) {
    AppendFormat(&line, "*\t%ld\r", long(entry.cid));
    *out += line;
    return 1;
  }
  if (!GoodQualityCR(entry)) return 0;
  uint8_t name[256] = {0};
  FormatName(entry, name, 79);
  uint8_t aliases[256] = {0};
  if (kind == 8) {
    uint8_t prefix[14] = {0};
    GetExtCRInfo(entry, prefix, nullptr);
    int32_t site = 0;
    int16_t flags = 0;
    // The site is read from the first four bytes of the prefix and the flags from bytes 12 and 13,
    // by copying, since the byte array need not be aligned for them.
    std::memcpy(&site, prefix, 4);
    std::memcpy(&flags, prefix + 12, 2);
    CleanAliases(entry, aliases);
    if (aliases[0] == 0 || HasIllegalChars(aliases)) return 0;
    uint8_t address[256] = {0};
    // With flag 2 the alias itself is the address; otherwise the address is the formatted name, up
    // to 200 characters.
    if ((flags & 2) != 0) {
      std::memcpy(address, aliases, size_t(aliases[0]) + 1);
    } else {
      FormatName(entry, address, 200);
    }
    uint8_t siteName[256] = {0};
    (void)SyncSiteName(site, siteName);
    line = "R\t" + F(address) + "\t" + F(aliases) + "\t" + F(siteName);
    AppendFormat(&line, "\t%d\t%d\r", int(flags), int(entry.cid));
  } else if (kind == 10) {
    CleanAliases(entry, aliases);
    if (aliases[0] == 0 || HasIllegalChars(aliases)) return 0;
    line = "S\t" + F(name) + "\t" + F(aliases) + "\r";
  } else {
    // Without an extension the aliases stay empty, which is what lets a user get an automatic
    // alias below.
    if (hasExtension) CleanAliases(entry, aliases);
    char ou[16];
    if (IsUserKind(kind) || kind == 12) {
      if (HasIllegalChars(aliases)) return 0;
      uint8_t generated[256] = {0};
      if (aliases[0] == 0 && rule >= kAutoAliasUserID && rule <= kAutoAliasInitialCID &&
          MakeAutoAlias(entry, rule, generated) == 0)
        return 0;
      (void)GetOUPGStr(entry, ou, 1);
      // The two are simply joined because at most one has text: generated is filled only when
      // aliases is empty.
      line = "A\t" + F(name) + "\t" + F(generated) + F(aliases) + "\t" + ou;
      AppendFormat(&line, "\t%lu\r", static_cast<unsigned long>(uint32_t(entry.cid)));
    } else if (IsConfOrCalendarKind(kind)) {
      if (HasIllegalChars(aliases)) return 0;
      (void)GetOUPGStr(entry, ou, 1);
      line = "C\t" + F(name) + "\t" + F(aliases) + "\t" + ou;
      AppendFormat(&line, "\t%lu\r", static_cast<unsigned long>(uint32_t(entry.cid)));
    } else if (kind == 4) {
      if (HasIllegalChars(aliases)) return 0;
      line = "G\t" + F(name) + "\t" + F(aliases) + "\r";
    } else if (IsGroupKind(kind)) {
      // The group line goes into the local line, not into out, so that mail accounts can still be
      // added behind it.
      if (CRGroupToSyncLine(operation, entry, kSyncLineAlias, &line) == 0) return 0;
    } else {
      return 0;
    }
  }
  if (mailAccounts) {
    // The accounts get what the line leaves of 499 bytes: after a line of 120, 379 remain. A line
    // of 499 or more gets none.
    const int32_t room = kMailAccountsRoom - int32_t(line.size());
    if (room > 0) AppendMailAcctSyncStr(entry, &line, room);
  }
  *out += line;
  return 1;
}

// A delete is written for any entry, without a test of kind or numbers. Other operations need
// clean names, a known kind and, unless forced, a voice number; groups are handed on before the
// number test.
int CRtoVoiceLine(tSyncOp operation, const tClientRec& entry, std::string* out, int force) {
  std::string line;
  if (operation == kSyncOpDelete) {
    AppendFormat(&line, "*\t%ld\r", long(entry.cid));
    *out += line;
    return 1;
  }
  if (!GoodQualityCR(entry)) return 0;
  const int32_t kind = CRKind(entry);
  char letter = 0;
  if (kind == 1) {
    letter = 'P';
  } else if (IsConfOrCalendarKind(kind)) {
    letter = 'C';
  } else if (kind == 5) {
    letter = 'T';
  } else if (IsGroupKind(kind)) {
    return CRGroupToSyncLine(operation, entry, kSyncLineVoice, out);
  } else {
    return 0;
  }
  uint8_t numbers[256] = {0};
  if (GetVoiceDNs(entry, numbers) == 0 && force == 0) return 0;
  // Tabs and line ends between the numbers become commas.
  for (int i = 1; i <= numbers[0]; ++i) {
    if (numbers[i] == '\t' || numbers[i] == '\r' || numbers[i] == '\n') numbers[i] = ',';
  }
  // A missing group is written as -1 here, where the alias lines use a dot.
  const int32_t unit = ChooseOUPG(entry.pgList, 0);
  const int32_t lowest = ChooseOUPG(entry.pgList, 3);
  line = std::string(1, letter) + "\t" + F(entry.firstName) + "\t" + F(entry.initials) + "\t" +
         F(entry.lastName) + "\t" + F(entry.userID) + "\t" + F(numbers);
  AppendFormat(&line, "\t%ld\t%d\t%d\r", long(entry.cid), int(unit < 0 ? -1 : unit),
               int(lowest < 0 ? -1 : lowest));
  *out += line;
  return 1;
}

int CRtoSyncLine(tSyncOp operation, int16_t serviceKind, const tClientRec& entry, std::string* out,
                 int force, int32_t rule) {
  switch (serviceKind) {
    case kSyncServiceInternet: return CRtoAliasLine(operation, entry, out, force, rule);
    case kSyncServiceVoice: return CRtoVoiceLine(operation, entry, out, force);
    // This service always gets forced alias lines with rule 1105, whatever the caller passed: Ann
    // Lee without aliases is sent as ALee.
    case kSyncServiceES: return CRtoAliasLine(operation, entry, out, 1, 1105);
    case kSyncServiceDS: return CRtoQVNameLine(operation, entry, out, kSyncLineDS);
    default: return 0;
  }
}

// Gives lines such as AR "North" 7 5 "north", with the site before the cost. A null or empty
// domain leaves out the last value together with its quotes.
void RouteSyncLine(const uint8_t* name, int32_t site, int32_t cost, const uint8_t* domain,
                   std::string* out) {
  std::string line = "AR \"" + Q(name) + "\" ";
  AppendFormat(&line, "%ld %d", long(site), int(cost));
  if (domain != nullptr && domain[0] != 0) line += " \"" + Q(domain) + "\"";
  line += "\r";
  *out += line;
}
