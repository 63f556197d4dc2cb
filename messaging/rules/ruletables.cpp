/*
 * Tells the form processor where each compiled rule field lands in the action and resource tables,
 * and picks single 16-bit values out of an item's soft data. The templates address a table as one
 * block of memory, header first and entries after it, so a field is given by its offset in the
 * first entry and the list row before it supplies the record size. ReadActionTable clears the
 * table, locates the forms data, has ProcessForm fill the table through RuleActionsTemplate and
 * then bounds the count.
 */
#include "messaging/rules/ruletables.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "base/mem/zqbyteorder.h"
#include "store/forms/formproc.h"
#include "store/record/container.h"

namespace {

constexpr int16_t kAction = int16_t(sizeof(tRuleAction));
constexpr int16_t kResource = int16_t(sizeof(tRuleResource));
constexpr int16_t kActionsCount = int16_t(offsetof(tActionsHead, count));

#define ALIST(id) {id, kFKList, kAction, kActionsCount, 0, 0}
// Counted from the start of the whole table, which holds because the entries directly follow the
// header.
#define ACT(member) int16_t(sizeof(tActionsHead) + offsetof(tRuleAction, member))
#define RLIST(id) {id, kFKList, kResource, 0, 0, 0}
#define RES(member) int16_t(sizeof(tTableHead) + offsetof(tRuleResource, member))

}  // namespace

#define ACTION_ROWS                                                              \
  ALIST(13855), {13855, kFKShort, kFVShort, ACT(rule), 0, 0},                    \
  ALIST(13857), {13857, kFKPString, kFVString, ACT(ruleName), 31, 1},            \
  ALIST(13856), {13856, kFKShort, kFVShort, ACT(number), 0, 0},                  \
  ALIST(13830), {13830, kFKShort, kFVShort, ACT(kind), 0, 0},                    \
  ALIST(13832), {13832, kFKPString, kFVString, ACT(text), 41, 1},                \
  ALIST(13837), {13837, kFKPString, kFVString, ACT(text2), 41, 1},               \
  ALIST(13831), {13831, kFKLong, kFVLong, ACT(value), 0, 1},                     \
  ALIST(13836), {13836, kFKLong, kFVLong, ACT(value2), 0, 1},                    \
  ALIST(13841), {13841, kFKLong, kFVLong, ACT(value3), 0, 1},                    \
  ALIST(13835), {13835, kFKShort, kFVShort, ACT(target), 0, 1}

// The limits of the string rows are one below the member's array, leaving room for the length
// byte: 31 for ruleName[32], 41 for text[42].
const tFieldList RuleActionsTemplate[] = {
    {13850, kFKRaw, kFVRaw, int16_t(offsetof(tActionsHead, owner)), 122, 0},
    ACTION_ROWS,
    ALIST(13851), {13851, kFKRaw, kFVRaw, ACT(link), 40, 1},
    ALIST(13853), {13853, kFKRaw, kFVRaw, ACT(name), 122, 1},
    ALIST(13854), {13854, kFKRaw, kFVRaw, ACT(address), 201, 1},
    {0, kFKEnd, 0, 0, 0, 0}};

const tFieldList RuleDocActionsTemplate[] = {
    ACTION_ROWS,
    ALIST(13834), {13834, kFKPString, kFVString, ACT(text), 41, 1},
    {0, kFKEnd, 0, 0, 0, 0}};

const tFieldList RuleResourcesTemplate[] = {
    RLIST(13400), {13400, kFKPString, kFVString, RES(name), 63, 0},
    RLIST(13401), {13401, kFKLong, kFVLong, RES(changed), 0, 0},
    {0, kFKEnd, 0, 0, 0, 0}};

#undef ACTION_ROWS
#undef ALIST
#undef ACT
#undef RLIST
#undef RES

void ClearConditionTable(tConditionTable* table) {
  table->head = tRulesHead{};
  std::memset(table->entries, 0, sizeof table->entries);
  // Resetting the head zeroes the capacity too, so it has to be set last.
  table->head.capacity = kRuleTableMax;
}

void ClearActionTable(tActionTable* table) {
  std::memset(table, 0, sizeof *table);
  table->head.capacity = kRuleTableMax;
}

int ReadActionTable(tOCB* container, tActionTable* table) {
  ClearActionTable(table);
  // Read where the forms data are (in memory when an editor loaded them, else from the file),
  // without loading them into the shared record.
  int32_t start = 0;
  int32_t length = 0;
  int error = FormSpan(container, &start, &length);
  // Skipped when the span cannot be found; the caller then gets the error and an empty table.
  if (error == 0)
    error = ProcessForm(nullptr, -1, container, table, RuleActionsTemplate, nullptr, nullptr,
                        length, start);
  // The count is bounded even after a read error, so a loop up to it stays inside entries: 250
  // becomes 100, -3 becomes 0.
  table->head.count = std::clamp(table->head.count, 0, kRuleTableMax);
  return error;
}

int ItemSoftShort(const tItemRec& item, uint16_t fieldID, int16_t* value) {
  // Capped at the room of the soft data, so that large stored lengths cannot lead the walk past
  // it.
  const int32_t total =
      int32_t(std::min<uint32_t>(item.ClientLength() + item.ServerLength(), kSoftDataRoom));
  const uint8_t* record = item.SoftData();
  int32_t remaining = total;
  while (record != nullptr && remaining > 0) {
    uint16_t id = 0;
    uint32_t length = 0;
    const uint8_t* data = nullptr;
    // The first record with the field and at least 4 bytes wins; a shorter one is passed over.
    // *value is left untouched when 0 is returned.
    record = GetNextFormRec(record, &remaining, &id, &length, &data);
    if (record == nullptr) break;
    // The value: its type word, then a big-endian 16-bit number.
    if (id == fieldID && length >= 4) {
      *value = int16_t(ZQGetBE16(data + 2));
      return 1;
    }
  }
  return 0;
}
