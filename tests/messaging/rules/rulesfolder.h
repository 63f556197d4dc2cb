// The rules tests' "Rules" folder: made (subtype 29) in the container's folder of the link.
#pragma once

#include <gtest/gtest.h>

#include "messaging/rules/rulecomp.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"

namespace rulestest {

// The new rules folder's ID (0 when it could not be made); with schema, its list schema too.
inline int32_t MakeRulesFolder(tOLink link, bool schema) {
  tOCB* rules = nullptr;
  int32_t index = -1;
  EXPECT_EQ(ObjCreate(&link, nullptr, &rules, &index, 0, kRulesFolderKind), 0);
  if (rules == nullptr) return 0;
  rules->subtype = kRulesFolderKind;
  if (schema) {
    EXPECT_EQ(MakeRulesSchema(rules), 0);
  }
  const int32_t dirID = rules->ofr->link.link.dirID;
  EXPECT_EQ(CloseObj(rules, kCloseListNone), 0);
  return dirID;
}

}  // namespace rulestest
