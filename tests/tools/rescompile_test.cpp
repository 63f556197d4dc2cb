/*
 * Checks the resource compiler stage by stage: ParseResText collects declarations from source text
 * into a ResSources, FinishResSources sorts them and refuses duplicates, and EmitResStore turns
 * the result into C++ text. RunResCompile is tested as the whole path, from command-line arguments
 * and files to the written output. Several sources can be parsed into the same ResSources, and a
 * clash between them only shows at FinishResSources, which has to run before anything is emitted.
 * The table tests trace the row's index, so a failure names its row. Error messages are compared
 * whole, so a change of wording in the compiler must be repeated here.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/rescompile/resemit.h"
#include "tools/rescompile/resparse.h"
#include "tools/rescompile/resrun.h"

namespace {

// One source text that declares a single string, with the id and bytes it must give. The text is a
// std::string because it may hold NUL bytes, which a plain C string would cut off.
struct StringRow {
  const char* source;
  uint16_t id;
  std::string text;
};

// Item n of list L gets the string id L * 16 + n - 1: 161 * 16 + 3 - 1 = 2578, and item 310 of
// list 1001 is 16016 + 309 = 16325. The row of escapes gives its length of 8 explicitly, since its
// third byte is NUL. Continuation lines are joined with nothing between them, so the blank in
// "start and more!" comes from the quoted text itself.
const StringRow kStringRows[] = {
    {"strlist 161 3 \"QVSZEL.INI\"", 2578, "QVSZEL.INI"},
    {"string 0 \"a\"", 0, "a"},
    {"string 65535 \"z\"", 65535, "z"},
    {"strlist 0 1 \"first\"", 0, "first"},
    {"strlist 1001 310 \"window\"", 16325, "window"},  // items above 16 run into later lists
    {"  string 7 \"tab\\there\"", 7, "tab\there"},
    {"string 8 \"\\x80\\xFF\\x00\\\"\\\\\\'\\r\\n\"", 8, std::string("\x80\xff\0\"\\'\r\n", 8)},
    {"string 9 \"two  blanks \"", 9, "two  blanks "},
    {"string 10 \"start\"\n+ \" and more\"\n+ \"!\"", 10, "start and more!"},
    {"# comment\n\n   # indented comment\r\nstring 11 \"crlf\"\r\n", 11, "crlf"},
};

TEST(ResCompile, StringLines) {
  for (size_t i = 0; i < std::size(kStringRows); ++i) {
    SCOPED_TRACE(i);
    ResSources sources;
    std::string error;
    ASSERT_TRUE(ParseResText("t.res", kStringRows[i].source, "", &sources, &error)) << error;
    // This must stop the test on failure, because the next lines read the first element.
    ASSERT_EQ(sources.strings.size(), 1u);
    EXPECT_EQ(sources.strings[0].id, kStringRows[i].id);
    EXPECT_EQ(sources.strings[0].text, kStringRows[i].text);
    EXPECT_TRUE(sources.resources.empty());
  }
}

// One resource line and its parsed form. A resource has either a type name or an integer type, the
// other being empty or 0, and in the same way either a name or an id.
struct ResourceRow {
  const char* source;
  const char* typeName;
  uint16_t intType;
  const char* name;
  uint16_t id;
  std::string data;
};

// Type codes and resource names are folded to upper case. The id field is unsigned, so a negative
// id moves its sign into the type name: 'STR#' -5 becomes type "NEGSTR#" with id 5. Data pieces
// may change kind from line to line and are appended in order: "ab", the byte 0x63 and "d" give
// "abcd". Empty data is accepted for a resource, though not for a string.
const ResourceRow kResourceRows[] = {
    {"resource 'STR ' 7 text \"x\"", "STR", 0, "", 7, "x"},  // a trailing space is dropped
    {"resource 'STR#' -5 hex \"00 01\"", "NEGSTR#", 0, "", 5, std::string("\0\1", 2)},
    {"resource 'STR ' -1 text \"n\"", "NEGSTR ", 0, "", 1, "n"},  // kept after NEG
    {"resource 'CMap' 129 text \"a\"", "CMAP", 0, "", 129, "a"},
    {"resource 'QVlb' 932 hex \"0a1B2c\"", "QVLB", 0, "", 932, "\x0a\x1b\x2c"},
    {"resource 'IMAP' \"name\" text \"z\"", "IMAP", 0, "NAME", 0, "z"},
    {"resource #16 1 hex \"AB\"", "", 16, "", 1, "\xab"},
    {"resource 'TMPL' 128 text \"\"", "TMPL", 0, "", 128, ""},
    {"resource 'TMPL' 32767 text \"ab\"\n+ hex \"63\"\n+ text \"d\"", "TMPL", 0, "", 32767, "abcd"},
};

TEST(ResCompile, ResourceLines) {
  for (size_t i = 0; i < std::size(kResourceRows); ++i) {
    SCOPED_TRACE(i);
    const ResourceRow& r = kResourceRows[i];
    ResSources sources;
    std::string error;
    ASSERT_TRUE(ParseResText("t.res", r.source, "", &sources, &error)) << error;
    ASSERT_EQ(sources.resources.size(), 1u);
    const ResTyped& t = sources.resources[0];
    EXPECT_EQ(t.typeName, r.typeName);
    EXPECT_EQ(t.intType, r.intType);
    EXPECT_EQ(t.name, r.name);
    EXPECT_EQ(t.id, r.id);
    EXPECT_EQ(t.data, r.data);
  }
}

// One source text that must be refused, with the message it gives.
struct BadRow {
  const char* source;
  const char* error;  // the whole message
};

// Lines count from 1, blank ones included, and the message gives the line that holds the fault, so
// a bad continuation is reported at its own line and not at the declaration it extends. List 4096
// item 1 fails by one: 4096 * 16 = 65536. The id range depends on the type: -32768 to 32767
// without 0 for a four-character code, 1 to 65535 for an integer type.
const BadRow kBadRows[] = {
    {"strings 1 \"a\"", "t.res:1: unknown directive 'strings' (string, strlist, resource or +)"},
    {"\nstring 1 \"abc", "t.res:2: the text has no closing quote"},
    {"string 1 \"caf\xc3\xa9\"",
     "t.res:1: byte 0xC3 in a text: write bytes outside printable ASCII as \\xNN"},
    {"string 1 \"tab\there\"",
     "t.res:1: byte 0x09 in a text: write bytes outside printable ASCII as \\xNN"},
    {"string 1 \"\\x4\"", "t.res:1: \\x needs two hexadecimal digits"},
    {"string 1 \"\\q\"", "t.res:1: unknown escape \\q"},
    {"string 1 \"\"", "t.res:1: a string-table text cannot be empty (it would read as missing)"},
    {"string 65536 \"a\"", "t.res:1: string id 65536 is outside 0 to 65535"},
    {"string -1 \"a\"", "t.res:1: string id -1 is outside 0 to 65535"},
    {"string x1 \"a\"", "t.res:1: bad string id 'x1'"},
    {"string 1", "t.res:1: expected a text in \"quotes\""},
    {"string 1 \"a\" \"b\"", "t.res:1: unexpected text at the end of the line: \"b\""},
    {"strlist 161 0 \"a\"", "t.res:1: item 0 is outside 1 to 65535"},
    {"strlist 4096 1 \"a\"", "t.res:1: list 4096 item 1 is beyond string id 65535"},
    {"strlist 161", "t.res:1: missing item"},
    {"resource 'STR' 1 text \"a\"", "t.res:1: a four-character code needs exactly four characters"},
    {"resource 'AB\\0C' 1 text \"a\"", "t.res:1: a four-character code cannot hold a NUL byte"},
    {"resource 'CMAP' 0 text \"a\"", "t.res:1: id 0 cannot be looked up"},
    {"resource 'CMAP' 40000 text \"a\"", "t.res:1: id 40000 is outside -32768 to 32767"},
    {"resource 'CMAP' \"\" text \"a\"", "t.res:1: a resource name has 1 to 255 characters"},
    {"resource 'CMAP' \"#12\" text \"a\"", "t.res:1: a resource name cannot start with '#'"},
    {"resource 'CMAP' 1", "t.res:1: missing data: text \"...\", hex \"...\" or file \"...\""},
    {"resource 'CMAP' 1 data \"a\"", "t.res:1: unknown data kind 'data' (text, hex or file)"},
    {"resource 'CMAP' 1 hex \"abc\"", "t.res:1: hex data: odd number of digits"},
    {"resource 'CMAP' 1 hex \"a b\"", "t.res:1: hex data: a blank inside a pair of digits"},
    {"resource 'CMAP' 1 hex \"zz\"", "t.res:1: hex data: 'z' is not a hexadecimal digit"},
    {"resource 'CMAP' 1 file \"no-such-file.bin\"",
     "t.res:1: cannot read the data file /nonexistent-dir/no-such-file.bin: No such file or directory"},
    {"resource 'DATA' 1 file \"/dev/zero\"", "t.res:1: cannot read the data file /dev/zero: it is not a regular file"},
    {"\nresource 'DATA' 1 file \"/tmp\"", "t.res:2: cannot read the data file /tmp: it is a folder"},
    {"resource #6 1 text \"a\"", "t.res:1: integer type #6 is the string table: use string or strlist"},
    {"resource #0 1 text \"a\"", "t.res:1: integer type #0 is outside #1 to #65535"},
    {"resource CMAP 1 text \"a\"", "t.res:1: expected a type: 'CODE' or #N, not 'CMAP'"},
    {"resource #4 -1 text \"a\"", "t.res:1: id -1 is outside 1 to 65535"},
    {"+ \"more\"", "t.res:1: '+' continues a string or resource line, and none comes before it"},
    {"string 1 \"a\"\n+ hex \"00\"", "t.res:2: expected a text in \"quotes\""},
    {"resource 'CMAP' 1 text \"a\"\n+ \"b\"",
     "t.res:2: missing data kind before the quotes: text, hex or file"},
    {"string 1 \"ok\"\nstring 2 \"ok\"\n  @", "t.res:3: unexpected character '@'"},
};

// Parsing is all or nothing: a refused text leaves the ResSources as it was. The last row tests
// this hardest, with two good strings ahead of the line that fails.
TEST(ResCompile, BadLinesAreRejectedWithTheirPlace) {
  for (size_t i = 0; i < std::size(kBadRows); ++i) {
    SCOPED_TRACE(i);
    ResSources sources;
    // An entry from an earlier source, so that the test can tell undoing the bad text from
    // clearing everything.
    sources.strings.push_back({1, "kept", {"other.res", 1}});
    std::string error;
    // The folder is put before relative data file names, as the message for no-such-file.bin
    // shows; the absolute paths /dev/zero and /tmp are used as they are.
    EXPECT_FALSE(ParseResText("t.res", kBadRows[i].source, "/nonexistent-dir", &sources, &error));
    EXPECT_EQ(error, kBadRows[i].error);
    // Nothing of a bad text is added.
    ASSERT_EQ(sources.strings.size(), 1u);
    EXPECT_EQ(sources.strings[0].text, "kept");
    EXPECT_TRUE(sources.resources.empty());
  }
}

// Two sources that are each valid alone but declare the same thing, and the message that names
// both places.
struct DuplicateRow {
  const char* first;
  const char* second;
  const char* error;
};

// Strings clash by their computed id, however they were written: 161 * 16 + 2 is 2578, and 410 *
// 16 + 16 equals 411 * 16 + 0, both 6576. Types and names clash after folding to upper case, so
// 'CMap' meets 'CMAP' and "x" meets "X".
const DuplicateRow kDuplicateRows[] = {
    {"strlist 161 3 \"a\"", "string 2578 \"b\"", "b.res:1: string 2578 is already declared at a.res:1"},
    {"strlist 410 17 \"a\"", "\nstrlist 411 1 \"b\"", "b.res:2: string 6576 is already declared at a.res:1"},
    {"resource 'CMap' 1 text \"a\"", "resource 'CMAP' 1 text \"b\"",
     "b.res:1: resource \"CMAP\" 1 is already declared at a.res:1"},
    {"resource 'IMAP' \"x\" text \"a\"", "resource 'IMAP' \"X\" text \"b\"",
     "b.res:1: resource \"IMAP\" \"X\" is already declared at a.res:1"},
    {"resource #4 1 text \"a\"", "resource #4 1 text \"b\"",
     "b.res:1: resource #4 1 is already declared at a.res:1"},
};

TEST(ResCompile, DuplicatesNameBothPlaces) {
  for (size_t i = 0; i < std::size(kDuplicateRows); ++i) {
    SCOPED_TRACE(i);
    ResSources sources;
    std::string error;
    // Both parses must succeed, since a duplicate is not the parser's concern.
    ASSERT_TRUE(ParseResText("a.res", kDuplicateRows[i].first, "", &sources, &error)) << error;
    ASSERT_TRUE(ParseResText("b.res", kDuplicateRows[i].second, "", &sources, &error)) << error;
    // The later declaration is the one reported and the earlier one is quoted as its reason, so
    // the order of the two parse calls matters to the message.
    EXPECT_FALSE(FinishResSources(&sources, &error));
    EXPECT_EQ(error, kDuplicateRows[i].error);
  }
}

TEST(ResCompile, StoreOrder) {
  ResSources sources;
  std::string error;
  // The declarations stand out of order for each sorting rule, so a missing sort cannot pass by
  // luck. #3 has the higher id of the two integer types, which shows that the type is compared
  // before the id.
  const char* text =
      "string 9 \"b\"\n"
      "string 2 \"a\"\n"
      "resource #4 2 text \"i2\"\n"
      "resource #3 9 text \"i1\"\n"
      "resource 'ZZZZ' 1 text \"z\"\n"
      "resource 'AAAA' 5 text \"a5\"\n"
      "resource 'AAAA' \"NAME\" text \"an\"\n"
      "resource 'AAAA' 2 text \"a2\"\n";
  ASSERT_TRUE(ParseResText("t.res", text, "", &sources, &error)) << error;
  ASSERT_TRUE(FinishResSources(&sources, &error)) << error;
  ASSERT_EQ(sources.strings.size(), 2u);
  EXPECT_EQ(sources.strings[0].id, 2);
  EXPECT_EQ(sources.strings[1].id, 9);
  // The data of each resource serves as its label, which lets one comparison check the whole
  // order.
  std::vector<std::string> order;
  for (const ResTyped& r : sources.resources) order.push_back(r.data);
  // Named types by name, then integer types; in a type, names before ids.
  EXPECT_EQ(order, (std::vector<std::string>{"an", "a2", "a5", "z", "i1", "i2"}));
}

TEST(ResCompile, EmittedStore) {
  ResSources sources;
  std::string error;
  ASSERT_TRUE(ParseResText("t.res",
                           "string 2578 \"QVSZEL.INI\"\n"
                           "resource 'A\\\"?\\\\' 3 hex \"ff00\"\n"
                           "resource 'IMAP' \"nm\" text \"q\"\n",
                           "", &sources, &error))
      << error;
  ASSERT_TRUE(FinishResSources(&sources, &error)) << error;
  std::string out = EmitResStore(sources, "gTestStore", {"t.res"});
  EXPECT_NE(out.find("#include \"base/text/zqresstore.h\""), std::string::npos);
  // All data shares one byte array: 10 bytes of string, 2 of hex data and 1 of text make 13.
  EXPECT_NE(out.find("const unsigned char kBytes[13] = {"), std::string::npos);
  // Strings come first, then resource data in sorted order; the offsets checked below rest on
  // this.
  EXPECT_NE(out.find(" 0x51, 0x56, 0x53, 0x5a, 0x45, 0x4c, 0x2e, 0x49, 0x4e, 0x49, 0xff, 0x00, 0x71,"),
            std::string::npos);
  // A string row is id, offset and length.
  EXPECT_NE(out.find("    {2578, 0u, 10u},\n"), std::string::npos);
  // Quote, "?" and backslash of a type name become octal escapes.
  EXPECT_NE(out.find("    {\"A\\042\\077\\134\", 0, nullptr, 3, 10u, 2u},\n"), std::string::npos);
  // A resource row is type name, integer type, name, id, offset and length. This one starts at 12,
  // behind the 10 string bytes and the 2 bytes of the resource before it.
  EXPECT_NE(out.find("    {\"IMAP\", 0, \"NM\", 0, 12u, 1u},\n"), std::string::npos);
  EXPECT_NE(out.find("extern const tZQResStore gTestStore = {kBytes, 13u, kStrings, 1u, kEntries, 2u};"),
            std::string::npos);

  ResSources empty;
  std::string none = EmitResStore(empty, "gEmpty", {});
  // C++ has no arrays of length zero, so an empty store still gets one byte, while its size stays
  // 0 and the absent tables are null pointers.
  EXPECT_NE(none.find("const unsigned char kBytes[1] = {0"), std::string::npos);
  EXPECT_NE(none.find("extern const tZQResStore gEmpty = {kBytes, 0u, nullptr, 0u, nullptr, 0u};"),
            std::string::npos);
}

// A scratch folder removed when the test ends.
class Scratch {
 public:
  Scratch() {
    // This has to be a writable array, because mkdtemp puts the folder's real name over the X
    // characters.
    char pattern[] = "/tmp/rescompile-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "/tmp";
  }
  ~Scratch() {
    // With an error code, remove_all reports a file system failure here instead of throwing out of
    // the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // Returns the full path of the written file. The temporary stream is closed at the end of its
  // statement, so the bytes are in the file before the path is handed out.
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ + "/" + name, std::ios::binary) << bytes;
    return path_ + "/" + name;
  }
  // Gives an empty string when the file cannot be opened, so a missing output shows as a failed
  // comparison.
  std::string Read(const std::string& name) const {
    std::ifstream in(path_ + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(path_ + "/" + name); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(ResCompile, RunWritesTheStoreAndItsDependencies) {
  Scratch dir;
  dir.Write("table.bin", std::string("\x01\x02\x03", 3));
  // table.bin is named without a folder and is found beside a.res, whatever the working directory
  // is.
  std::string a = dir.Write("a.res", "strlist 161 3 \"QVSZEL.INI\"\nresource 'CHST' 128 file \"table.bin\"\n");
  std::string b = dir.Write("b.res", "string 1 \"one\"\n");
  std::string out = dir.path() + "/out.cpp";
  std::string dep = dir.path() + "/out.cpp.d";
  std::string message;
  ASSERT_EQ(RunResCompile({"-o", out, "-d", dep, a, b}, &message), 0) << message;
  std::string cpp = dir.Read("out.cpp");
  // The offset 13 counts the strings of both sources, 10 bytes and 3 bytes, although b.res is read
  // after the resource was declared.
  EXPECT_NE(cpp.find("{\"CHST\", 0, nullptr, 128, 13u, 3u}"), std::string::npos);
  // The variable's name when no -n is given.
  EXPECT_NE(cpp.find("extern const tZQResStore gZQAppResources = "), std::string::npos);
  // A make rule with the output as target. Each data file follows the source that names it, so a
  // change in table.bin also rebuilds the output.
  EXPECT_EQ(dir.Read("out.cpp.d"), out + ": \\\n  " + a + " \\\n  " + dir.path() + "/table.bin \\\n  " +
                                       b + "\n");
  // The temporary name beside the output must be gone after a successful run.
  EXPECT_FALSE(dir.Exists("out.cpp.tmp"));
}

TEST(ResCompile, RunRefusesBadInputAndWritesNothing) {
  Scratch dir;
  std::string good = dir.Write("good.res", "string 1 \"one\"\n");
  std::string bad = dir.Write("bad.res", "string 2 \"two\"\nstring 3 \"\\z\"\n");
  std::string dup = dir.Write("dup.res", "string 1 \"again\"\n");
  std::string out = dir.path() + "/out.cpp";
  struct Row {
    std::vector<std::string> args;
    std::string message;
  };
  // In the first two rows a good source precedes the bad one, so output must wait until all
  // sources have passed. The usage text follows only errors in the form of the command line; a bad
  // value for -n or an unreadable file gets its message alone.
  const Row rows[] = {
      {{"-o", out, good, bad}, bad + ":2: unknown escape \\z"},
      {{"-o", out, good, dup}, dup + ":1: string 1 is already declared at " + good + ":1"},
      {{"-o", out, dir.path() + "/missing.res"}, dir.path() + "/missing.res: cannot read the file: No such file or directory"},
      {{good}, "no output file\nusage: rescompile -o OUTPUT [-d DEPFILE] [-n VARIABLE] SOURCE..."},
      {{"-o"}, "-o needs a value\nusage: rescompile -o OUTPUT [-d DEPFILE] [-n VARIABLE] SOURCE..."},
      {{"-x", "-o", out}, "unknown option -x\nusage: rescompile -o OUTPUT [-d DEPFILE] [-n VARIABLE] SOURCE..."},
      {{"-o", out, "-n", "1bad", good}, "-n needs a C++ identifier, not '1bad'"},
      {{"-o", dir.path() + "/no-such-dir/out.cpp", good}, dir.path() + "/no-such-dir/out.cpp: cannot write the file"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    std::string message;
    EXPECT_EQ(RunResCompile(rows[i].args, &message), 1);
    EXPECT_EQ(message, rows[i].message);
    // Checked after each row because the rows share one folder: the first row that leaves a file
    // behind is the one that fails first.
    EXPECT_FALSE(dir.Exists("out.cpp"));
  }
}

}  // namespace

namespace {

// A data file over the size cap is refused with its source line (a sparse file: nothing is read).
TEST(ResCompile, DataFileOverTheCapIsRefused) {
  const std::string big = testing::TempDir() + "rescompile-big.bin";
  { std::ofstream(big, std::ios::binary) << 'x'; }
  // One byte over the cap: 64 * 1048576 + 1 = 67108865. The stream above is closed by its own
  // block, so its byte is written before the file is stretched.
  std::filesystem::resize_file(big, (64u << 20) + 1);
  ResSources sources;
  std::string error;
  EXPECT_FALSE(ParseResText("t.res", "string 1 \"a\"\nresource 'DATA' 1 file \"" + big + "\"", "",
                            &sources, &error));
  EXPECT_EQ(error, "t.res:2: cannot read the data file " + big + ": it is larger than 64 MB");
  // Only EXPECT checks come before this, and they do not leave the test, so the file is removed
  // even when one fails.
  std::filesystem::remove(big);
}

}  // namespace
