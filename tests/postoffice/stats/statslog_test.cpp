/*
 * Tests the text helpers behind a statistics line: event names, fixed dates and times, quoting and
 * the delimiter. Most are called directly and return Pascal strings, which S turns into
 * std::string for comparison; the last test sends an overlong message through StatsLog into a
 * file.
 */
#include "postoffice/stats/statslog.h"

#include <string>

#include "statstest.h"

namespace {

using StatsLogText = statstest::StatsTest;

std::string S(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p) + 1, p[0]); }

TEST_F(StatsLogText, EventNamesComeFromTheTwoLists) {
  struct Row {
    int32_t code;
    const char* name;
  };
  // A code without a name, whether a gap such as 14, negative or beyond both lists, gives an empty
  // string.
  const Row rows[] = {
      {7, "History"},        {39, "CommLinkFail"}, {1001, "Login"},  {1025, "LoginFail"},
      {1029, "StatsFormat"}, {14, ""},             {0, ""},          {-3, ""},
      {1030, ""},            {40, ""},             {1000, ""},       {70000, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    Str255 name;
    StatsEventName(row.code, name);
    EXPECT_EQ(S(name), row.name);
  }
}

TEST_F(StatsLogText, FixedDateAndTimeTexts) {
  Str255 date;
  Str255 time;
  const uint32_t when = statstest::At(2005, 1, 3, 4, 5, 6);
  GetServerFixedDateTimeString(when, 1, date, time, nullptr, nullptr);
  EXPECT_EQ(S(date), "20050103");
  EXPECT_EQ(S(time), "040506");
  Str255 insert;
  CtoPstrcpy(insert, "-x");
  // A period of 0 leaves the day out; the insert, a Pascal string, and then the suffix, a C
  // string, follow the month.
  GetServerFixedDateTimeString(when, 0, date, nullptr, insert, ".TXT");
  EXPECT_EQ(S(date), "200501-x.TXT");
  GetServerFixedDateTimeString(0, 1, date, time, nullptr, nullptr);  // now: the stats clock
  EXPECT_EQ(S(date), "20050113");
  EXPECT_EQ(S(time), "120000");
}

TEST_F(StatsLogText, QuoteAndDelimiter) {
  Str255 text;
  Str255 out;
  CtoPstrcpy(text, "name");
  EXPECT_EQ(S(Quote(text, out)), "'name'");
  const std::string longer(200, 'a');
  CtoPstrcpy(text, longer.c_str());
  // The text is cut to 126 characters, which makes 128 with the two quotes.
  EXPECT_EQ(S(Quote(text, out)), "'" + std::string(126, 'a') + "'");

  char line[] = "a,b,,c";
  ReplaceDelimiter(line);  // no delimiter configured: unchanged
  EXPECT_STREQ(line, "a,b,,c");
  tStatsBillControl form = Form(0, 1);
  // Only the first character of the delimiter is used.
  CtoPstrcpy(form.delimiter, "|;");
  ProcessStatsFile(form);
  ReplaceDelimiter(line);
  EXPECT_STREQ(line, "a|b||c");
}

TEST_F(StatsLogText, AnOverlongMessageIsCutAndShown) {
  Start(Form(1, 2));
  const std::string big(400, 'm');
  StatsLog(8, "%s", big.c_str());
  CloseAllStatsFiles();
  bool shown = false;
  for (const std::string& line : filetest::gPrinted) {
    if (line == "StatsLog: Buffer overflow (400).") shown = true;
  }
  EXPECT_TRUE(shown);
  bool crlf = false;
  const std::vector<std::string> lines = statstest::Lines(File("20050113.TXT"), &crlf);
  ASSERT_EQ(lines.size(), 2u);
  // The message keeps 299 characters, while the printed report gives its full length of 400.
  EXPECT_EQ(lines[1], "20050113\t120000\t0\tMsgCreate\tServer\t\t\t" + std::string(299, 'm'));
}

}  // namespace
