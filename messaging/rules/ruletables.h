// The compiled rules of a container as they lie in its forms data: the condition table (the
// store's rules table, read back by LoadSchemaRules), the action table with the identity of the
// user who compiled them, and the resources of the rules folder. A rule document holds the same
// condition and action fields, indexed by the condition's or action's number within the rule.
//
// Threads: the task thread.
#pragma once

#include <cstdint>

#include "store/record/formdata.h"
#include "store/schema/schema.h"

struct tOCB;

inline constexpr int32_t kRuleTableMax = 100;
// Header words of a container: the number of action records (the condition records are the
// rules count the store reads).
inline constexpr size_t kDirActionCount = 692;

// Field IDs of rules.
enum tRuleField : uint16_t {
  kRFEnabled = 13800,
  kRFEvent = 13801,
  kRFTest = 13806,
  kRFCombination = 13807,
  kRFComponent = 13810,
  kRFText = 13822,
  kRFNumber = 13821,
  kRFKind = 13830,
  kRFActionText = 13832,
  kRFRuleNumber = 13852,
  kRFLogLink = 13858,
};

// One action record.
struct tRuleAction {
  int16_t rule;           // 13855
  uint8_t ruleName[32];   // 13857, at most 31 characters
  int16_t number;         // 13856
  int16_t kind;           // 13830
  uint8_t text[42];       // 13832 (a rule document may give it as 13834)
  uint8_t text2[42];      // 13837
  int32_t value;          // 13831
  int32_t value2;         // 13836
  int32_t value3;         // 13841
  int16_t target;         // 13835: not 0 the item record, 0 the document
  uint8_t link[40];       // 13851: the object link found at compile time
  uint8_t name[122];      // 13853: the identity an address resolved to
  uint8_t address[202];   // 13854: the address text, for an address outside the directory
};
struct tActionsHead {
  uint8_t owner[122];     // 13850: the identity of the user who compiled the rules
  int32_t count;
  int32_t capacity;
};
struct tActionTable {
  tActionsHead head;
  tRuleAction entries[kRuleTableMax];
};
struct tConditionTable {
  tRulesHead head;
  tListRule entries[kRuleTableMax];
};
struct tRuleResource {
  uint8_t name[64];       // 13400
  int32_t changed;        // 13401: seconds since 1904
};
struct tResourceTable {
  tTableHead head;
  tRuleResource entries[kRuleTableMax];
};

// Templates of the compiled tables (the condition table's is the store's ListRulesTemplate).
extern const tFieldList RuleActionsTemplate[];
extern const tFieldList RuleResourcesTemplate[];
// The actions as a rule document holds them (13834 also gives the text).
extern const tFieldList RuleDocActionsTemplate[];

// A fresh table of capacity 100 (all fields zero).
void ClearConditionTable(tConditionTable* table);
void ClearActionTable(tActionTable* table);
// The container's action table read from its forms data into the table: 0 or the read error.
// More than 100 records keep the first 100.
int ReadActionTable(tOCB* container, tActionTable* table);
// The field of the item record's soft data (client data, then server data): 1 and the 16-bit
// value, else 0.
int ItemSoftShort(const tItemRec& item, uint16_t fieldID, int16_t* value);
