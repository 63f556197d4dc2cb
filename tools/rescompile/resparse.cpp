/*
 * Reads resource source text into string and resource records, then checks and orders them.
 * ParseResFile loads a file and passes its text to ParseResText, which gives each line its own
 * LineReader and collects the records in a local ResSources, moved to the caller's once the whole
 * text has parsed. FinishResSources has to run after the last source, because it sorts the merged
 * lists and finds duplicates across files. Helpers signal failure by returning false, while the
 * message waits in the LineReader until ParseResText copies it out.
 */
#include "tools/rescompile/resparse.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

constexpr size_t kMaxStringBytes = 65535;            // a string-table entry's limit
constexpr size_t kMaxResourceBytes = 64u << 20;      // far above any resource of this program
constexpr size_t kMaxNameBytes = 255;

// What the previous directive was, for "+" continuation lines.
enum class Last { kNone, kString, kResource };

// One line being read: a cursor with the place for messages.
class LineReader {
 public:
  LineReader(const std::string& line, const ResLocation& where) : line_(line), where_(where) {}

  // Skips blanks; true when something is left.
  bool More() {
    while (pos_ < line_.size() && (line_[pos_] == ' ' || line_[pos_] == '\t')) ++pos_;
    return pos_ < line_.size();
  }
  // Does not skip blanks, so callers run More first. The '\0' at the end of the line matches no
  // quote or comment character.
  char Peek() const { return pos_ < line_.size() ? line_[pos_] : '\0'; }

  // A word of letters, digits and "_#+-".
  bool Word(std::string* word) {
    if (!More()) return Fail("missing word");
    size_t start = pos_;
    while (pos_ < line_.size()) {
      unsigned char c = static_cast<unsigned char>(line_[pos_]);
      // The cast to unsigned char above matters: isalnum is undefined for a negative char, which
      // bytes from 0x80 up can be.
      if (!(std::isalnum(c) || c == '_' || c == '#' || c == '+' || c == '-')) break;
      ++pos_;
    }
    // More left pos_ on an existing character, so line_[pos_] can be read here.
    if (pos_ == start) return Fail(std::string("unexpected character '") + line_[pos_] + "'");
    *word = line_.substr(start, pos_ - start);
    return true;
  }

  // A decimal number within [low, high].
  bool Number(const char* what, int64_t low, int64_t high, int64_t* value) {
    std::string word;
    if (!More()) return Fail(std::string("missing ") + what);
    // Word also takes letters, so "12ab" arrives whole and is refused by the digit check instead
    // of leaving "ab" behind on the line.
    if (!Word(&word)) return false;
    size_t i = 0;
    bool negative = false;
    if (word[0] == '-') {
      negative = true;
      i = 1;
    }
    // A lone "-" has no digits and is refused. Nine digits at most keep v below 1,000,000,000, so
    // the sum below cannot overflow; leading zeros count toward the nine.
    if (i == word.size() || word.size() - i > 9) return Fail(std::string("bad ") + what + " '" + word + "'");
    int64_t v = 0;
    for (; i < word.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(word[i])))
        return Fail(std::string("bad ") + what + " '" + word + "'");
      v = v * 10 + (word[i] - '0');
    }
    if (negative) v = -v;
    if (v < low || v > high)
      return Fail(std::string(what) + " " + std::to_string(v) + " is outside " +
                  std::to_string(low) + " to " + std::to_string(high));
    *value = v;
    return true;
  }

  // A text between quote characters, escapes resolved.
  bool Quoted(char quote, std::string* text) {
    if (!More() || Peek() != quote) return Fail(std::string("expected a text in ") + quote + "quotes" + quote);
    ++pos_;
    text->clear();
    while (true) {
      if (pos_ >= line_.size()) return Fail("the text has no closing quote");
      unsigned char c = static_cast<unsigned char>(line_[pos_++]);
      // An escaped quote does not end the text, because the escape branch below consumes the
      // backslash and the quote together.
      if (c == static_cast<unsigned char>(quote)) return true;
      if (c == '\\') {
        if (pos_ >= line_.size()) return Fail("the text ends inside an escape");
        char e = line_[pos_++];
        switch (e) {
          case 'n': text->push_back('\n'); break;
          case 'r': text->push_back('\r'); break;
          case 't': text->push_back('\t'); break;
          case '0': text->push_back('\0'); break;
          case '\\': case '"': case '\'': text->push_back(e); break;
          case 'x': {
            // Each digit is bounds-checked before it is read, so a line ending in "\x4" fails
            // cleanly with a message. "\x4A" gives 4 * 16 + 10 = 74, the letter J.
            int hi = pos_ < line_.size() ? HexDigit(line_[pos_]) : -1;
            int lo = pos_ + 1 < line_.size() ? HexDigit(line_[pos_ + 1]) : -1;
            if (hi < 0 || lo < 0) return Fail("\\x needs two hexadecimal digits");
            text->push_back(static_cast<char>(hi * 16 + lo));
            pos_ += 2;
            break;
          }
          default:
            return Fail(std::string("unknown escape \\") + e);
        }
        continue;
      }
      // A raw tab between the quotes is refused too and has to be written as \t. Bytes that came
      // from an escape do not pass through this test.
      if (c < 0x20 || c > 0x7E) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", c);
        return Fail(std::string("byte ") + hex +
                    " in a text: write bytes outside printable ASCII as \\xNN");
      }
      text->push_back(static_cast<char>(c));
    }
  }

  // Nothing may follow.
  bool End() {
    // Trailing blanks are accepted, but a "#" comment after a directive is not.
    if (More()) return Fail("unexpected text at the end of the line: " + line_.substr(pos_));
    return true;
  }

  bool Fail(const std::string& message) {
    // The first message is kept, so a later Fail on the same line cannot replace the more exact
    // one.
    if (error_.empty()) error_ = where_.file + ":" + std::to_string(where_.line) + ": " + message;
    return false;
  }
  const std::string& error() const { return error_; }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

 private:
  // A reference, not a copy: the line must outlive the reader and stay unchanged while it is in
  // use.
  const std::string& line_;
  ResLocation where_;
  size_t pos_ = 0;
  std::string error_;
};

std::string Upper(std::string s) {
  // Converts ASCII letters alone, whatever the locale; bytes from 0x80 up stay as they are.
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Reads a regular file of at most kMaxResourceBytes; anything else (a folder, a device, a FIFO,
// a larger file) is refused with the reason in *why, and nothing ever waits on a device or FIFO.
bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* why) {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once. The type is then checked
  // with fstat on the open descriptor, so the file checked is the file read, even if the path is
  // replaced meanwhile.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *why = strerror(errno);
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (!ok) *why = strerror(errno);
  if (ok && !S_ISREG(st.st_mode)) {
    *why = S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file";
    ok = false;
  }
  if (ok && uint64_t(st.st_size) > kMaxResourceBytes) {
    *why = "it is larger than 64 MB";
    ok = false;
  }
  bytes->clear();
  char chunk[65536];
  while (ok) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    // A signal interrupted the read before it delivered anything, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = strerror(errno);
      ok = false;
    } else if (n == 0) {
      break;
    } else {
      bytes->append(chunk, size_t(n));
      // Checked again while reading, because the file can grow after fstat gave its size.
      if (bytes->size() > kMaxResourceBytes) {
        *why = "it is larger than 64 MB";
        ok = false;
      }
    }
  }
  // Failures after the open just clear ok, so each of them reaches this close. The reason was
  // copied into *why earlier, before close could change errno.
  close(fd);
  return ok;
}

// The text of a string line (one quoted text).
bool StringText(LineReader* r, std::string* text) {
  if (!r->Quoted('"', text)) return false;
  return r->End();
}

// One DATA item appended to *data; a data file's path is added to *files.
bool DataItem(LineReader* r, const std::string& baseDir, std::string* data,
              std::vector<std::string>* files) {
  std::string kind;
  if (!r->More()) return r->Fail("missing data: text \"...\", hex \"...\" or file \"...\"");
  // Without this test Word would complain about an unexpected quote character, which does not tell
  // the writer that the kind is missing.
  if (r->Peek() == '"') return r->Fail("missing data kind before the quotes: text, hex or file");
  if (!r->Word(&kind)) return false;
  std::string quoted;
  if (kind == "text") {
    if (!r->Quoted('"', &quoted)) return false;
    data->append(quoted);
  } else if (kind == "hex") {
    if (!r->Quoted('"', &quoted)) return false;
    // Holds the first digit of a pair, or -1 between pairs. For "0A 1b": 0 waits, A completes byte
    // 10, the blank is allowed because nothing waits, then 1 and b make byte 27.
    int pending = -1;
    for (char c : quoted) {
      if (c == ' ' || c == '\t') {
        if (pending >= 0) return r->Fail("hex data: a blank inside a pair of digits");
        continue;
      }
      int d = LineReader::HexDigit(c);
      if (d < 0) return r->Fail(std::string("hex data: '") + c + "' is not a hexadecimal digit");
      if (pending < 0) {
        pending = d;
      } else {
        // Bytes are appended as pairs complete, so an item that fails later leaves some of them in
        // *data. ParseResText then drops all it has collected, so they go no further.
        data->push_back(static_cast<char>(pending * 16 + d));
        pending = -1;
      }
    }
    if (pending >= 0) return r->Fail("hex data: odd number of digits");
  } else if (kind == "file") {
    if (!r->Quoted('"', &quoted)) return false;
    if (quoted.empty()) return r->Fail("empty file name");
    // With baseDir "res", "a.bin" becomes "res/a.bin". With an empty baseDir the path is used as
    // written, relative to the current folder.
    std::string path = (quoted[0] == '/' || baseDir.empty()) ? quoted : baseDir + "/" + quoted;
    std::string bytes, why;
    if (!ReadWholeFile(path, &bytes, &why))
      return r->Fail("cannot read the data file " + path + ": " + why);
    data->append(bytes);
    // This list ends up in the dependency file, so a change to the data file can trigger a new
    // compile.
    files->push_back(path);
  } else {
    return r->Fail("unknown data kind '" + kind + "' (text, hex or file)");
  }
  // The limit covers the whole resource: on a "+" line *data already holds the bytes of the lines
  // before.
  if (data->size() > kMaxResourceBytes) return r->Fail("the resource is larger than 64 MB");
  return r->End();
}

// 'CODE' with an id or a name, or #N with an id: fills the type, name and id of *res.
bool ResourceKey(LineReader* r, ResTyped* res) {
  if (!r->More()) return r->Fail("missing type: 'CODE' or #N");
  if (r->Peek() == '\'') {
    std::string code;
    if (!r->Quoted('\'', &code)) return false;
    // Counted after the escapes are resolved, so 'A\x42CD' is four characters.
    if (code.size() != 4) return r->Fail("a four-character code needs exactly four characters");
    if (code.find('\0') != std::string::npos) return r->Fail("a four-character code cannot hold a NUL byte");
    if (!r->More()) return r->Fail("missing id or name");
    if (r->Peek() == '"') {
      std::string name;
      if (!r->Quoted('"', &name)) return false;
      if (name.empty() || name.size() > kMaxNameBytes)
        return r->Fail("a resource name has 1 to 255 characters");
      if (name[0] == '#') return r->Fail("a resource name cannot start with '#'");
      if (name.find('\0') != std::string::npos) return r->Fail("a resource name cannot hold a NUL byte");
      // The id stays 0 here. A non-empty name is what marks a resource as found by name, which is
      // why an empty one is refused above.
      res->name = Upper(name);
      res->typeName = Upper(code[3] == ' ' ? code.substr(0, 3) : code);
      return true;
    }
    int64_t id = 0;
    if (!r->Number("id", -32768, 32767, &id)) return false;
    if (id == 0) return r->Fail("id 0 cannot be looked up");
    if (id < 0) {
      // The fourth character is kept here even when it is a space: 'STR ' with id -5 becomes
      // "NEGSTR " with id 5, while id 5 gives "STR".
      res->typeName = Upper("NEG" + code);
      // The lowest id, -32768, becomes 32768, which still fits 16 unsigned bits.
      res->id = static_cast<uint16_t>(-id);
    } else {
      res->typeName = Upper(code[3] == ' ' ? code.substr(0, 3) : code);
      res->id = static_cast<uint16_t>(id);
    }
    return true;
  }
  std::string word;
  if (!r->Word(&word)) return false;
  // "#" is a word character, so "#10" is read as one word.
  if (word.size() < 2 || word[0] != '#') return r->Fail("expected a type: 'CODE' or #N, not '" + word + "'");
  int64_t type = 0;
  for (size_t i = 1; i < word.size(); ++i) {
    // At most six digits are taken, so type stays below 1,000,000 until the range check below.
    if (!std::isdigit(static_cast<unsigned char>(word[i])) || i > 6)
      return r->Fail("bad integer type '" + word + "'");
    type = type * 10 + (word[i] - '0');
  }
  if (type < 1 || type > 65535) return r->Fail("integer type " + word + " is outside #1 to #65535");
  if (type == 6) return r->Fail("integer type #6 is the string table: use string or strlist");
  // typeName stays empty, which is how KeyOf and Describe recognise an integer type.
  res->intType = static_cast<uint16_t>(type);
  int64_t id = 0;
  if (!r->Number("id", 1, 65535, &id)) return false;
  res->id = static_cast<uint16_t>(id);
  return true;
}

// A resource's identity for duplicate checks and ordering.
struct ResKey {
  int typeKind;  // 0 named type, 1 integer type
  std::string typeName;
  uint16_t intType;
  int nameKind;  // 0 named, 1 id
  std::string name;
  uint16_t id;
  // The order of these comparisons is the store order: named types before integer types, and
  // within a type named resources before ids. Changing it changes the layout that FinishResSources
  // produces. A field that does not apply holds its default in both keys, so it compares equal and
  // the next field decides.
  bool operator<(const ResKey& o) const {
    if (typeKind != o.typeKind) return typeKind < o.typeKind;
    if (typeName != o.typeName) return typeName < o.typeName;
    if (intType != o.intType) return intType < o.intType;
    if (nameKind != o.nameKind) return nameKind < o.nameKind;
    if (name != o.name) return name < o.name;
    return id < o.id;
  }
  // Derived from operator<, so the sort and the duplicate check cannot disagree about which keys
  // are the same.
  bool operator==(const ResKey& o) const { return !(*this < o) && !(o < *this); }
};

ResKey KeyOf(const ResTyped& r) {
  return ResKey{r.typeName.empty() ? 1 : 0, r.typeName, r.intType, r.name.empty() ? 1 : 0, r.name, r.id};
}

std::string Describe(const ResTyped& r) {
  // Shows the stored form, not the source form: 'STR#' with id -5 is reported as resource
  // "NEGSTR#" 5.
  std::string type = r.typeName.empty() ? "#" + std::to_string(r.intType) : "\"" + r.typeName + "\"";
  std::string which = r.name.empty() ? std::to_string(r.id) : "\"" + r.name + "\"";
  return "resource " + type + " " + which;
}

std::string Place(const ResLocation& w) { return w.file + ":" + std::to_string(w.line); }

}  // namespace

bool ParseResText(const std::string& displayName, const std::string& text,
                  const std::string& baseDir, ResSources* sources, std::string* error) {
  // Everything is collected here first, which keeps *sources unchanged when a later line fails.
  ResSources added;
  // Blank and comment lines leave this as it is, so a "+" line may follow them. It starts anew
  // with each text, so "+" cannot continue a line of another file.
  Last last = Last::kNone;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    // getline leaves the carriage return of a CRLF line in place, and End would refuse it as
    // unexpected text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ResLocation where{displayName, number};
    LineReader r(line, where);
    if (!r.More() || r.Peek() == '#') continue;
    std::string directive;
    bool ok = r.Word(&directive);
    // "+" is itself a word character, so a blank must separate it from a data kind: "+text" is
    // read as one unknown directive.
    if (ok && directive == "+") {
      if (last == Last::kString) {
        std::string more;
        ok = StringText(&r, &more);
        if (ok) {
          // last is kString only after a string was stored, so back() exists and is the string
          // being continued. The limit applies to the joined text, not to each piece.
          added.strings.back().text += more;
          if (added.strings.back().text.size() > kMaxStringBytes)
            ok = r.Fail("a string holds at most 65535 bytes");
        }
      } else if (last == Last::kResource) {
        ok = DataItem(&r, baseDir, &added.resources.back().data, &added.inputs);
      } else {
        ok = r.Fail("'+' continues a string or resource line, and none comes before it");
      }
    } else if (ok && (directive == "string" || directive == "strlist")) {
      ResString s;
      s.where = where;
      int64_t id = 0;
      if (directive == "string") {
        ok = r.Number("string id", 0, 65535, &id);
      } else {
        int64_t list = 0;
        int64_t item = 0;
        ok = r.Number("list", 0, 4096, &list) && r.Number("item", 1, 65535, &item);
        // Each list covers 16 ids: list 5 item 3 is 80 + 3 - 1 = 82, and list 4095 item 16 is
        // 65535, the last id. An item above 16 runs into the next list, so list 1 item 17 is id
        // 32, the same as list 2 item 1; FinishResSources reports it if both are declared.
        id = 16 * list + item - 1;
        if (ok && id > 65535) ok = r.Fail("list " + std::to_string(list) + " item " +
                                          std::to_string(item) + " is beyond string id 65535");
      }
      ok = ok && StringText(&r, &s.text);
      if (ok && s.text.empty())
        ok = r.Fail("a string-table text cannot be empty (it would read as missing)");
      if (ok && s.text.size() > kMaxStringBytes) ok = r.Fail("a string holds at most 65535 bytes");
      if (ok) {
        s.id = static_cast<uint16_t>(id);
        added.strings.push_back(std::move(s));
        last = Last::kString;
      }
    } else if (ok && directive == "resource") {
      ResTyped res;
      res.where = where;
      // The key is read first because it stands first on the line; DataItem then continues at the
      // reader's position and checks that nothing follows.
      ok = ResourceKey(&r, &res) && DataItem(&r, baseDir, &res.data, &added.inputs);
      if (ok) {
        added.resources.push_back(std::move(res));
        last = Last::kResource;
      }
    } else if (ok) {
      ok = r.Fail("unknown directive '" + directive + "' (string, strlist, resource or +)");
    }
    if (!ok) {
      *error = r.error();
      return false;
    }
  }
  // Appending in declaration order matters: the stable sorts in FinishResSources rely on it to
  // tell the earlier of two duplicates from the later.
  for (ResString& s : added.strings) sources->strings.push_back(std::move(s));
  for (ResTyped& t : added.resources) sources->resources.push_back(std::move(t));
  for (std::string& f : added.inputs) sources->inputs.push_back(std::move(f));
  return true;
}

bool ParseResFile(const std::string& path, ResSources* sources, std::string* error) {
  std::string text, why;
  if (!ReadWholeFile(path, &text, &why)) {
    *error = path + ": cannot read the file: " + why;
    return false;
  }
  size_t slash = path.rfind('/');
  std::string baseDir = slash == std::string::npos ? std::string() : path.substr(0, slash);
  // For "/app.res" the part before the slash is empty, which would mean the current folder, so the
  // root is set explicitly.
  if (slash == 0) baseDir = "/";
  size_t before = sources->inputs.size();
  if (!ParseResText(path, text, baseDir, sources, error)) return false;
  // Puts the source ahead of the data files it named. It is inserted after the parse succeeded, so
  // a failure leaves the inputs unchanged too.
  sources->inputs.insert(sources->inputs.begin() + static_cast<std::ptrdiff_t>(before), path);
  return true;
}

bool FinishResSources(ResSources* sources, std::string* error) {
  std::stable_sort(sources->strings.begin(), sources->strings.end(),
                   [](const ResString& a, const ResString& b) { return a.id < b.id; });
  // Equal ids are neighbours after the sort, so comparing each entry with the one before finds
  // every duplicate. Lists of zero or one entry skip the loop.
  for (size_t i = 1; i < sources->strings.size(); ++i) {
    const ResString& a = sources->strings[i - 1];
    const ResString& b = sources->strings[i];
    if (a.id == b.id) {
      // The sort is stable, so b is the later declaration: the message points at it.
      *error = Place(b.where) + ": string " + std::to_string(a.id) + " is already declared at " +
               Place(a.where);
      return false;
    }
  }
  // KeyOf gives both the order and the identity. Stability again makes b the later declaration,
  // the one the message points at.
  std::stable_sort(sources->resources.begin(), sources->resources.end(),
                   [](const ResTyped& a, const ResTyped& b) { return KeyOf(a) < KeyOf(b); });
  for (size_t i = 1; i < sources->resources.size(); ++i) {
    const ResTyped& a = sources->resources[i - 1];
    const ResTyped& b = sources->resources[i];
    if (KeyOf(a) == KeyOf(b)) {
      *error = Place(b.where) + ": " + Describe(a) + " is already declared at " + Place(a.where);
      return false;
    }
  }
  return true;
}
