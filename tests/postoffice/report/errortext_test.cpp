#include "postoffice/report/errortext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Text(int code) {
  Str255 out;
  QVSErrorToString(code, out);
  return std::string(reinterpret_cast<char*>(out) + 1, out[0]);
}

TEST(QVSErrorToString, EveryRangeGivesItsText) {
  struct Row {
    int code;
    const char* text;
  };
  const Row rows[] = {
      {1001, "Server/Client version mismatch"},
      {1003, "No such user"},
      {1030, "Access Denied"},
      {1111, "Saved password not allowed"},
      {1063, ""},            // a code of the range without a text
      {1310, "Line busy"},   // list 1001 reaches into list 1020 (string 16325 is 4006's)
      {1599, ""},            // list 5002: the program's resources hold none
      {1699, ""},
      {3001, "Gateway out of memory"},
      {3006, "Incomplete message"},
      {4006, "Line busy"},
      {4037, "Host is not a Orvanta Server."},
      {-27, "Handshake timeout; flushed."},
      {-43, "File not found"},
      {-127, "Internal file system error"},
      {-1, ""},
      {4105, "object does not exist"},  // the base library's file errors
      {4129, "path is not mirrored"},
      {2000, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(Text(row.code), row.text);
  }
}

TEST(QVSErrorToString, ExtremeCodesGiveEmptyText) {
  for (int code : {INT32_MIN, -32768, INT32_MAX}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(Text(code), "");
  }
}

}  // namespace
