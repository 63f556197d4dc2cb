/*
 * Runs MaskReportSecrets over a table of texts, comparing the masked text and the returned count,
 * then tries a small output buffer and null input.
 */
#include "postoffice/report/secretmask.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MaskReportSecrets, ValuesAfterSecretNamesAreMasked) {
  struct Row {
    const char* text;
    const char* masked;
    // Counts masked values, not names found: "Invalid Password" gives 0.
    int count;
  };
  const Row rows[] = {
      {"Login failed for 'bob' password 'hunter2'", "Login failed for 'bob' password '****'", 1},
      {"password=abc def", "password=**** def", 1},
      {"Password: abc, next", "Password: ****, next", 1},
      {"NewPassword = \"a b c\"", "NewPassword = \"****\"", 1},
      {"pwd=x;key=y token:z", "pwd=****;key=**** token:****", 3},
      {"SECRET='s'", "SECRET='****'", 1},
      // No value follows the name: nothing to hide.
      {"Invalid Password", "Invalid Password", 0},
      {"password=", "password=", 0},
      {"password ''", "password ''", 0},
      // Names inside a longer word are not secret names.
      {"keyboard=us passwords are checked", "keyboard=us passwords are checked", 0},
      {"", "", 0},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    char out[300];
    EXPECT_EQ(MaskReportSecrets(rows[i].text, out, sizeof out), rows[i].count);
    EXPECT_STREQ(out, rows[i].masked);
  }
}

TEST(MaskReportSecrets, OutputIsCutToItsCapacity) {
  char out[8];
  // The whole result would be "key=**** tail". Eight bytes hold seven characters and the
  // terminator, so a star is lost, yet the value still counts.
  EXPECT_EQ(MaskReportSecrets("key=abcdefgh tail", out, sizeof out), 1);
  EXPECT_STREQ(out, "key=***");
  // Null input empties the buffer, which still held the previous result.
  EXPECT_EQ(MaskReportSecrets(nullptr, out, sizeof out), 0);
  EXPECT_STREQ(out, "");
}

}  // namespace
