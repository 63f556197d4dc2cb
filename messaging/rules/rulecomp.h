// Container rules: a mailbox or conference keeps the rules its user wrote, one document each, in
// its folder "Rules" (a folder of subtype 29). Compiling turns every enabled rule document of that
// folder into the container's condition and action tables (its forms data), which rule evaluation
// reads at every event, and writes its progress and every problem into the folder's document
// "Rules Log".
//
// Threads: the task thread; the owning container's forms data are written under its single
// writer, so two compilations of one container follow one another.
#pragma once

#include <cstdint>
#include <string>

#include "store/item/itemrecs.h"
#include "store/record/container.h"
#include "store/record/objtypes.h"

struct tOCB;

inline constexpr uint16_t kRulesFolderKind = 29;
inline constexpr int kRulesNoRight = 1030;
inline constexpr int kRulesNoFolder = 1081;
inline constexpr int kRulesNotContainer = 1014;
inline constexpr int kRulesNoMemory = 1002;
// Above this sum of the Delivery conditions' costs the log warns of slow deliveries.
inline constexpr int32_t kRulesCostWarning = 25;

// What compilation takes from the server above messaging; the defaults resolve no address.
struct tRuleCompileServices {
  // The address (length-prefixed, at most 200 characters) as one recipient: 1 and the identity
  // with its outside-directory kind (0: an entry of the directory), else 0 (none or several).
  int (*resolveAddress)(const uint8_t* address, tNameID* name, int16_t* outside) = nullptr;
  // 1 when the user (a person's identity) can be notified; the notify values go into the name.
  int (*notifyValues)(tNameID* name) = nullptr;
};
void SetRuleCompileServices(const tRuleCompileServices& services);
const tRuleCompileServices& RuleCompileServices();

int IsRulesForm(int32_t formID);
// 1 for the rules log of a rules folder: a document named "Rules Log" in a folder of subtype 29.
int IsRulesLog(const tItemRec& item, tOCB* container);
// Compiles the rules folder into its owning container (see above): 0, 1030 (no rules privilege),
// 1081 (no folder or no owning container), 1014 (the owner is not a container), 1002 or a store
// error. A folder that is no rules folder compiles nothing (0).
int CompileRules(tOCB* rulesFolder);
// Compiles when the folder is a rules folder.
void CheckCompileRulesItem(tOCB* folder);
// The rules folder's list schema and its has-rules flag: 0 or the forms-data error.
int MakeRulesSchema(tOCB* rulesFolder);

// The rules log of a container (its link kept in the loaded condition table): appends the lines
// (each ending in CR) to it. 0, or the error of opening or writing it.
int AppendRulesLog(const tOLink& log, const std::string& lines);
// One log line: "[date time] event text" with " Error %d " and the error's text.
std::string RulesLogLine(int32_t event, int32_t error, const std::string& text);
// The object of the folder with the name (kContainerRecord: the folder's own container record).
inline constexpr uint8_t kContainerRecord[] = {6, 'K', 'R', 'I', 'n', 'f', 'o'};
tOLink FolderObjectLink(int16_t volume, int32_t dirID, const uint8_t* name, uint16_t type);
// The 40 stored bytes of an object link and back.
void EncodeRuleLink(const tOLink& link, uint8_t out[40]);
tOLink DecodeRuleLink(const uint8_t in[40]);
