// User lists: the directory filter a request's kind and filter byte make, a group name the
// directory does not know (1081), the kinds refused (1017), and who may list.
#include "server/requests/userlist.h"

#include <gtest/gtest.h>

#include <cstring>

#include "postoffice/dir/odsearch.h"
#include "tests/server/requests/handlersession.h"

namespace {

struct FilterCase {
  uint8_t kind;
  uint8_t filter;
  uint32_t flags;
};

// Bit 2 of the filter byte set: the text is a name, no group is looked up.
const FilterCase kFilters[] = {
    {0, 0x00, 4 | kODStandard},  // everyone: the standard filter whatever the byte says
    {1, 0x04, 4},
    {1, 0x0C, 4 | 0x40},
    {1, 0x14, 4 | 0x1000},
    {1, 0x44, 4 | 8},
    {1, 0x24, 4 | 0x420},
    {1, 0x06, 4 | 0x200},
    {1, 0x84, 4 | 0x72090},
    {4, 0x04, 4 | 0xC000},       // with aliases
    {2, 0xFE, 4 | 0x40 | 0x1000 | 8 | 0x420 | 0x200 | 0x72090},
};

TEST(UserListFilter, Table) {
  for (size_t i = 0; i < std::size(kFilters); ++i) {
    SCOPED_TRACE(i);
    uint8_t text[256] = {4, 'd', 'e', 'm', 'o'};
    uint32_t flags = 0;
    int32_t group = 0;
    ASSERT_EQ(0, UserListFilter(kFilters[i].kind, kFilters[i].filter, text, &flags, &group));
    EXPECT_EQ(kFilters[i].flags, flags);
    EXPECT_EQ(-1, group);
    EXPECT_EQ(kFilters[i].kind == 0 ? 0 : 4, text[0]);
  }
}

TEST(UserListFilter, AGroupNobodyKnows) {
  // Kind 3 always names a group; another kind without filter bit 2 too.
  for (uint8_t kind : {3, 1}) {
    uint8_t text[256] = {5, 'n', 'o', 'n', 'e', '!'};
    uint32_t flags = 0;
    int32_t group = 0;
    EXPECT_EQ(kListUsersNoGroup, UserListFilter(kind, 0xFA, text, &flags, &group)) << int(kind);
  }
}

class UserListRequest : public handlersession::HandlerTest {};

// The request's reference comes back as sent; a refusal opens no list.
TEST_F(UserListRequest, RefusalsReplyWithTheReference) {
  struct Case {
    uint32_t privFlags;
    int16_t clientKind;
    uint8_t kind;
    int16_t result;
  } const cases[] = {
      {0, 3, 0, 1029},                // not an administrator
      {1u << 7, 3, 6, 1017},          // an unknown kind
      {0, 24, 9, 1017},               // directory services may list
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    handlersession::gSent.clear();
    privileges_.privFlags = cases[i].privFlags;
    session_.clientKind = cases[i].clientKind;
    uint8_t request[kQVPRecordSize] = {};
    request[0] = 0x12;
    request[1] = 0x34;
    request[2] = cases[i].kind;
    EXPECT_EQ(0, doListUsers(request, kReqListUsers));
    ASSERT_EQ(1u, handlersession::gSent.size());
    EXPECT_EQ(kReqListUsers, handlersession::gSent[0].code);
    EXPECT_EQ(cases[i].result, handlersession::gSent[0].Word(0));
    EXPECT_EQ(0, handlersession::gSent[0].Word(2));
    EXPECT_EQ(0x12, handlersession::gSent[0].record[4]);
    EXPECT_EQ(0x34, handlersession::gSent[0].record[5]);
    EXPECT_EQ(nullptr, session_.openList);
    EXPECT_EQ(nullptr, session_.ocbQueue);
  }
}

TEST_F(UserListRequest, ChangeUserIsAVersionMismatch) {
  uint8_t request[kQVPRecordSize] = {};
  EXPECT_EQ(0, doChgUser(request, kReqChgUser));
  ASSERT_EQ(1u, handlersession::gSent.size());
  EXPECT_EQ(1001, handlersession::gSent[0].Word(0));
}

}  // namespace
