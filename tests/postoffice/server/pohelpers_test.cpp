/*
 * Checks small helpers on their own: icon placement, access letters, rounding to blocks, name
 * cleaning, bounded formatting, random numbers, the console wait and the resource character set.
 * Names are Pascal strings, a length byte followed by the text, which P and SetP convert from and
 * to std::string. Tests that change a global hook or the shared resource file put it back, because
 * the later tests run in the same process.
 */
#include "postoffice/server/pohelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zqfile/file/zqfileerrors.h"
#include "base/text/zqstring.h"
#include "base/text/cresfile.h"
#include "postoffice/dir/odclient.h"
#include "potest.h"
#include "seams/server/engineseam.h"

namespace {

std::string P(ConstStringPtr text) { return std::string(reinterpret_cast<const char*>(text + 1), text[0]); }

TEST(PostOfficeHelpers, PlaceIcon) {
  const struct {
    int32_t index, width;
    // Cells are 82 wide and 50 high, starting at 30, 15. Width 200 gives two columns, so index 7
    // is column 1, row 3: 82 + 30 = 112 and 3 * 50 + 15 = 165. Width 0 gives five columns, and
    // width 50, narrower than a cell, still gives one.
    int16_t h, v;
  } cases[] = {{7, 200, 112, 165}, {0, 0, 30, 15}, {7, 0, 2 * 82 + 30, 1 * 50 + 15}, {3, 50, 30, 165}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index * 1000 + c.width);
    tQVPPoint point{};
    PlaceIcon(c.index, &point, c.width);
    EXPECT_EQ(point.h, c.h);
    EXPECT_EQ(point.v, c.v);
  }
}

TEST(PostOfficeHelpers, AccessLetters) {
  const struct {
    uint32_t rights;
    const char* letters;
  } cases[] = {{0xFFFF, "AMDCEWI@dRSFOcva"}, {0x10001, "AH"}, {0, ""}, {0x0C00, "SF"}};
  // Each letter stands for one bit, lowest first: 0x0C00 has bits 10 and 11, giving "SF", and bit
  // 16 adds the "H".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rights);
    char out[32];
    ACLtoStr(c.rights, out);
    EXPECT_STREQ(out, c.letters);
  }
}

TEST(PostOfficeHelpers, NumbersAndNames) {
  EXPECT_EQ(SizeInWholeBlocks(1, 512), 512u);
  EXPECT_EQ(SizeInWholeBlocks(512, 512), 512u);
  EXPECT_EQ(SizeInWholeBlocks(0, 512), 0u);
  EXPECT_STREQ(KRSName(), "Orvanta");
  const struct {
    const char* in;
    const char* stripped;
    const char* cleaned;
  } cases[] = {{"   ", "", ""}, {"  Ann Lee ", "Ann Lee", "Ann Lee"}, {"\tBo\n", "\tBo\n", "Bo"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Str255 text;
    CtoPstrcpy(text, c.in);
    StripLeadingTrailingSpace(text);
    EXPECT_EQ(P(text), c.stripped);
    // Copied again because the stripping changed the text in place.
    CtoPstrcpy(text, c.in);
    CleanCRName(text);
    EXPECT_EQ(P(text), c.cleaned);
  }
  char out[10];
  // The result is the full length of 20, although the buffer takes nine characters and the
  // terminator.
  EXPECT_EQ(nsprintf(out, sizeof out, "%s%s", "0123456789", "abcdefghij"), 20);
  EXPECT_STREQ(out, "012345678");
}

TEST(PostOfficeHelpers, RandomStaysInRangeAndCoversIt) {
  bool seen[4] = {};
  // The bound is inclusive, so four values are possible. With an even spread, 400 draws
  // practically cannot miss one.
  for (int i = 0; i < 400; ++i) {
    const uint32_t value = ZQRandom(3);
    ASSERT_LE(value, 3u);
    seen[value] = true;
  }
  for (bool s : seen) EXPECT_TRUE(s);
  EXPECT_EQ(ZQRandom(0), 0u);
}

int gIdleCalls = 0;
void CountIdle() { ++gIdleCalls; }

TEST(PostOfficeHelpers, ConsoleWaitPumpsTheConsole) {
  gIdleCalls = 0;
  gConIdleProc = CountIdle;
  // Even a wait of zero must run the idle procedure once.
  ZQConWait(0);
  gConIdleProc = nullptr;
  EXPECT_GE(gIdleCalls, 1);
}

TEST(PostOfficeHelpers, ProgramResourcesAreMacRoman) {
  ASSERT_NE(GetAppResFile(), nullptr);
  // The resource file belongs to the whole program, so its character set is saved and restored.
  const uint16_t before = GetAppResFile()->srcCharset();
  QVSInitRezCharset();
  EXPECT_EQ(GetAppResFile()->srcCharset(), 10000);
  GetAppResFile()->SetSrcCharset(before);
}

// The length must fit in one byte and the text in the caller's field; neither is checked here.
void SetP(StringPtr to, const std::string& text) {
  to[0] = uint8_t(text.size());
  std::memcpy(to + 1, text.data(), text.size());
}

TEST(PostOfficeHelpers, CleanupCRByKind) {
  const std::string longID = "abcdefghijklmnopqrst";  // 20 characters
  const struct {
    int32_t kind;
    bool cleaned;
    size_t idLength;  // after the cleaning
  } cases[] = {{1, true, 15},  {2, true, 20},  {4, true, 15},  {5, true, 15},  {8, true, 15},
               {17, true, 20}, {18, true, 20}, {20, true, 20}, {3, false, 20}, {10, false, 20},
               {0, false, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    tClientRec r{};
    // The extra bit 0x100 shows that the kind is taken from the low byte: 0x101 is cleaned as kind
    // 1.
    r.kind = uint16_t(0x100 | c.kind);
    // Control characters inside a name become spaces. The literal is split because "\x01Be" would
    // be read as one long hex escape.
    SetP(r.lastName, "  Van\tder\x01" "Berg  ");
    SetP(r.firstName, "\rAnn ");
    SetP(r.initials, "J.K");
    // The leading space goes before the cut, so kinds limited to 15 keep 15 letters, not 14.
    SetP(r.userID, " " + longID);
    CleanupCR(&r);
    if (!c.cleaned) {
      EXPECT_EQ(P(r.lastName), "  Van\tder\x01" "Berg  ");
      EXPECT_EQ(P(r.firstName), "\rAnn ");
      EXPECT_EQ(P(r.initials), "J.K");
      EXPECT_EQ(P(r.userID), " " + longID);
      continue;
    }
    EXPECT_EQ(P(r.lastName), "Van der Berg");
    EXPECT_EQ(P(r.firstName), "Ann");
    EXPECT_EQ(P(r.initials), "JK");
    EXPECT_EQ(P(r.userID), longID.substr(0, c.idLength));
  }
}

}  // namespace
