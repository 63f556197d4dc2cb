// The page choice against the straight walk over the low keys it replaces.
#include "postoffice/dir/odpagechoice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "postoffice/dir/odsearch.h"

namespace {

std::string Key(const std::string& text) { return (text + std::string(kKeySize, ' ')).substr(0, kKeySize); }

// The walk: the last page before the first whose low key the key sorts before.
int32_t Walk(const ODPageIndex& table, const uint8_t* key, int32_t keyKind) {
  int32_t chosen = -1;
  for (int32_t i = 0; i < table.count; ++i) {
    if (KeyCmp(nullptr, key, table.pages[size_t(i)].lowKey, keyKind) < 0) break;
    chosen = i;
  }
  return chosen;
}

TEST(ODPageChoice, AgreesWithTheWalkOverAscendingLowKeys) {
  const std::vector<std::vector<std::string>> layouts = {
      {"", "BOYC", "COST", "FISH", "HODG", "LARO", "MELE", "PEPP", "SCHM"},
      {"B", "SMITH", "SMITH", "SMITHSON", "T"},  // repeated low keys: the later page
      {"", "A"},
      {"M"},                                      // keys before the first page: none
      {}};
  const char* const keys[] = {"", "A", "AA", "BOY", "BOYC", "BOYCE", "SMI", "SMITH", "SMITHS",
                              "SMITHSONS", "Z", "ZZZZZZZZZZ", "M", "L"};
  for (const auto& lows : layouts) {
    ODPageIndex table;
    table.count = int16_t(lows.size());
    table.pages.resize(lows.size());
    for (size_t i = 0; i < lows.size(); ++i) std::memcpy(table.pages[i].lowKey, Key(lows[i]).data(), kKeySize);
    for (const char* k : keys) {
      SCOPED_TRACE(std::string(k) + " among " + std::to_string(lows.size()));
      const std::string key = Key(k);
      const auto* bytes = reinterpret_cast<const uint8_t*>(key.data());
      for (int32_t kind : {kKeyLastName, kKeyUserID}) {
        EXPECT_EQ(ODChoosePage(nullptr, &table, bytes, kind), Walk(table, bytes, kind));
      }
    }
  }
}

}  // namespace
