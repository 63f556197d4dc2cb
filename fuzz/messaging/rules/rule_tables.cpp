// Compiled rules and rule documents as the forms data hold them, from any bytes: the condition,
// action and resource tables unpacked through their templates (a record's index never writes past
// a table of 100), every condition evaluated on an item whose soft data are the same bytes, and
// the item's enabled field read from them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "messaging/rules/ruleeval.h"
#include "messaging/rules/ruletables.h"
#include "store/forms/formproc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const int32_t length = int32_t(size);
  auto conditions = std::make_unique<tConditionTable>();
  ClearConditionTable(conditions.get());
  FormBufToStruct(data, length, conditions.get(), ListRulesTemplate);
  auto actions = std::make_unique<tActionTable>();
  ClearActionTable(actions.get());
  FormBufToStruct(data, length, actions.get(), RuleActionsTemplate);
  ClearActionTable(actions.get());
  FormBufToStruct(data, length, actions.get(), RuleDocActionsTemplate);
  auto resources = std::make_unique<tResourceTable>();
  resources->head = tTableHead{};
  resources->head.capacity = kRuleTableMax;
  FormBufToStruct(data, length, resources.get(), RuleResourcesTemplate);
  tItemRec item;
  item.Clear();
  item.SetObjType(4);
  const size_t soft = std::min<size_t>(size, kSoftDataRoom);
  std::memcpy(item.SoftData(), data, soft);
  item.SetClientLength(uint32_t(soft));
  int16_t enabled = 0;
  (void)ItemSoftShort(item, kRFEnabled, &enabled);
  const int32_t count = std::min(conditions->head.count, kRuleTableMax);
  for (int32_t i = 0; i < count; ++i) {
    tListRule condition = conditions->entries[i];
    // A text field is at most 41 characters, however the bytes said otherwise.
    if (condition.s13822[0] > 41) abort();
    (void)RuleApplies(condition, nullptr, item, nullptr);
  }
  return 0;
}
