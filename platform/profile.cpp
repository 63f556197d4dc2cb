#include "platform/profile.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// One line of the file as it was read, with what it means.
struct Line {
  enum Kind { kOther, kSection, kEntry } kind = kOther;
  std::string text;  // the line without its line end
  std::string end;   // its own line end as read ("\r\n", "\n", or "" for a last line without one)
  std::string name;  // section or key name, trimmed
  std::string value; // entry value, trimmed
};

struct Profile {
  std::vector<Line> lines;
  std::string eol = "\r\n";  // line end of new lines: the file's own when it has CR LF or LF
};

Line ParseLine(const std::string& text) {
  Line line;
  line.text = text;
  std::string t = Trim(text);
  if (t.empty() || t[0] == ';') return line;
  if (t[0] == '[') {
    size_t close = t.find(']');
    line.kind = Line::kSection;
    line.name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return line;
  }
  size_t eq = t.find('=');
  if (eq == std::string::npos) return line;
  line.kind = Line::kEntry;
  line.name = Trim(t.substr(0, eq));
  line.value = Trim(t.substr(eq + 1));
  return line;
}

// A line the write adds, ended the way the file ends its lines.
Line NewLine(const Profile& p, const std::string& text) {
  Line line = ParseLine(text);
  line.end = p.eol;
  return line;
}

// A name or value that would split its line cannot be written.
bool HoldsLineBreak(const char* text) {
  return text != nullptr && strpbrk(text, "\r\n") != nullptr;
}

// Names that would read back as something else: a section name with "]", a key with "=" or
// one that starts as a header or a comment would.
// Names are trimmed when read, so a name with a blank or tab at either end could never be found
// again under the name it was written with: it is refused.
bool EdgeBlank(const char* name) {
  size_t n = strlen(name);
  return n > 0 && (IsBlank(name[0]) || IsBlank(name[n - 1]));
}

bool UnwritableNames(const char* section, const char* key) {
  if (HoldsLineBreak(section) || strchr(section, ']') != nullptr || EdgeBlank(section))
    return true;
  if (key == nullptr) return false;
  return HoldsLineBreak(key) || strchr(key, '=') != nullptr || key[0] == '[' || key[0] == ';' ||
         EdgeBlank(key);
}

// Splits the file's bytes into lines. A line ends at LF (with the CR before it) and, on the last
// line only, at a lone CR, which stays its line end so that an added line after it keeps it a
// line of its own.
void Parse(const std::string& data, Profile* profile) {
  if (data.find('\n') != std::string::npos && data.find("\r\n") == std::string::npos)
    profile->eol = "\n";
  size_t pos = 0;
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    size_t end = nl == std::string::npos ? data.size() : nl;
    std::string text = data.substr(pos, end - pos);
    std::string lineEnd = nl == std::string::npos ? "" : "\n";
    if (!text.empty() && text.back() == '\r') {
      text.pop_back();
      lineEnd = lineEnd.empty() ? "\r" : "\r\n";
    }
    profile->lines.push_back(ParseLine(text));
    profile->lines.back().end = lineEnd;
    pos = end + 1;
  }
}

// What a file is, for the cache: the same identity and times mean the same bytes.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  struct timespec mtime = {0, 0};
  struct timespec ctime = {0, 0};
  bool operator==(const FileStamp& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

FileStamp StampOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// The file read last, kept until it changes: a start-up reads its settings once, however many
// keys it asks for.
struct Cache {
  std::mutex lock;
  std::string path;
  FileStamp stamp;
  Profile profile;
  bool valid = false;
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

enum class LoadResult { kRead, kMissing, kFailed };

// Reads a regular file of at most kProfileMaxBytes into data, never blocking on a FIFO or a
// device; *problem (when not null) tells why it could not.
LoadResult ReadFile(const std::string& path, std::string* data, FileStamp* stamp,
                    std::string* problem) {
  auto fail = [&](const std::string& why) {
    if (problem != nullptr) *problem = why;
    return LoadResult::kFailed;
  };
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return LoadResult::kMissing;
    return fail(strerror(errno));
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int e = errno;
    close(fd);
    return fail(strerror(e));
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return fail(S_ISDIR(st.st_mode) ? "it is a folder, not a file" : "it is not a regular file");
  }
  if (st.st_size > off_t(kProfileMaxBytes)) {
    close(fd);
    return fail("it is larger than " + std::to_string(kProfileMaxBytes) + " bytes");
  }
  data->clear();
  char chunk[4096];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      close(fd);
      return fail(strerror(e));
    }
    if (n == 0) break;
    data->append(chunk, size_t(n));
    if (data->size() > kProfileMaxBytes) {  // grew while being read
      close(fd);
      return fail("it is larger than " + std::to_string(kProfileMaxBytes) + " bytes");
    }
  }
  close(fd);
  *stamp = StampOf(st);
  return LoadResult::kRead;
}

// Reads the file; false when it cannot be read (a missing file reads as empty). An unchanged
// file comes from the cache.
bool Load(const std::string& path, Profile* profile) {
  Cache& cache = TheCache();
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    std::lock_guard<std::mutex> hold(cache.lock);
    if (cache.valid && cache.path == path && cache.stamp == StampOf(st)) {
      *profile = cache.profile;
      return true;
    }
  }
  std::string data;
  FileStamp stamp;
  LoadResult r = ReadFile(path, &data, &stamp, nullptr);
  if (r == LoadResult::kMissing) return true;
  if (r == LoadResult::kFailed) return false;
  Parse(data, profile);
  std::lock_guard<std::mutex> hold(cache.lock);
  cache.path = path;
  cache.stamp = stamp;
  cache.profile = *profile;
  cache.valid = true;
  return true;
}

// Index of the first header of the section, or -1.
long FindSection(const Profile& p, const char* section) {
  for (size_t i = 0; i < p.lines.size(); ++i)
    if (p.lines[i].kind == Line::kSection && SameName(p.lines[i].name, section)) return long(i);
  return -1;
}

// One past the section's last line (the next header or the end of the file).
size_t SectionEnd(const Profile& p, size_t header) {
  size_t i = header + 1;
  while (i < p.lines.size() && p.lines[i].kind != Line::kSection) ++i;
  return i;
}

long FindKey(const Profile& p, size_t header, const char* key) {
  for (size_t i = header + 1, end = SectionEnd(p, header); i < end; ++i)
    if (p.lines[i].kind == Line::kEntry && SameName(p.lines[i].name, key)) return long(i);
  return -1;
}

std::string Unquote(const std::string& v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

int CopyOut(const std::string& value, char* dest, int size) {
  int n = std::min<int>(int(value.size()), size - 1);
  memcpy(dest, value.data(), size_t(n));
  dest[n] = '\0';
  return n;
}

// Copies NUL-terminated names and a final NUL; cut lists answer size - 2 like the profile API.
int CopyList(const std::vector<std::string>& names, char* dest, int size) {
  if (size < 2) {
    if (size == 1) dest[0] = '\0';
    return 0;
  }
  int pos = 0;
  for (const std::string& n : names) {
    if (pos + int(n.size()) + 1 > size - 1) {
      int room = size - 2 - pos;
      if (room > 0) {
        memcpy(dest + pos, n.data(), size_t(room));
        pos += room;
      }
      dest[pos] = '\0';
      dest[size - 1] = '\0';
      return size - 2;
    }
    memcpy(dest + pos, n.c_str(), n.size() + 1);
    pos += int(n.size()) + 1;
  }
  dest[pos] = '\0';
  return pos;
}

// Writes every line with its own line end; a line that gained a follower gets the file's when it
// had none, and an LF after its lone CR.
bool Save(const std::string& path, const Profile& p) {
  std::string data;
  for (size_t i = 0; i < p.lines.size(); ++i) {
    data += p.lines[i].text;
    const std::string& end = p.lines[i].end;
    const bool last = i + 1 == p.lines.size();
    data += last || !(end.empty() || end == "\r") ? end : end.empty() ? p.eol : "\r\n";
  }
  mode_t mode = 0600;  // a new settings file is private; an existing one keeps its mode
  struct stat st;
  if (stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  bool ok = done == data.size() && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && rename(tmp.c_str(), path.c_str()) == 0) {
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> hold(cache.lock);
    struct stat after;
    cache.valid = stat(path.c_str(), &after) == 0;
    if (cache.valid) {
      cache.path = path;
      cache.stamp = StampOf(after);
      cache.profile = p;
      for (Line& l : cache.profile.lines)  // as the file now reads
        if (&l != &cache.profile.lines.back())
          l.end = l.end == "\r" ? "\r\n" : l.end.empty() ? p.eol : l.end;
    }
    return true;
  }
  unlink(tmp.c_str());
  return false;
}

}  // namespace

bool PlatformProfileCheck(const std::string& path, std::string* problem) {
  std::string data;
  FileStamp stamp;
  std::string why;
  const LoadResult r = ReadFile(path, &data, &stamp, &why);
  if (r == LoadResult::kFailed) {
    if (problem != nullptr) *problem = why;
    return false;
  }
  if (r == LoadResult::kRead) {  // kept, so the reads that follow need not read it again
    Profile profile;
    Parse(data, &profile);
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> hold(cache.lock);
    cache.path = path;
    cache.stamp = stamp;
    cache.profile = std::move(profile);
    cache.valid = true;
  }
  return true;
}

int32_t PlatformProfileInt(const std::string& path, const char* section, const char* key,
                           int32_t defaultValue) {
  char buf[64];
  if (section == nullptr || key == nullptr) return defaultValue;
  Profile p;
  if (!Load(path, &p)) return defaultValue;
  long h = FindSection(p, section);
  long k = h < 0 ? -1 : FindKey(p, size_t(h), key);
  if (k < 0) return defaultValue;
  CopyOut(Unquote(p.lines[size_t(k)].value), buf, sizeof buf);
  const char* s = buf;
  bool negative = *s == '-';
  if (*s == '-' || *s == '+') ++s;
  uint32_t v = 0;
  while (*s >= '0' && *s <= '9') v = v * 10u + uint32_t(*s++ - '0');
  return int32_t(negative ? 0u - v : v);
}

int PlatformProfileString(const std::string& path, const char* section, const char* key,
                          const char* defaultValue, char* dest, int size) {
  if (dest == nullptr || size <= 0) return 0;
  Profile p;
  bool loaded = Load(path, &p);
  if (section == nullptr) {
    std::vector<std::string> names;
    for (const Line& l : p.lines)
      if (l.kind == Line::kSection) names.push_back(l.name);
    return CopyList(names, dest, size);
  }
  long h = loaded ? FindSection(p, section) : -1;
  if (key == nullptr) {
    std::vector<std::string> names;
    if (h >= 0)
      for (size_t i = size_t(h) + 1, end = SectionEnd(p, size_t(h)); i < end; ++i)
        if (p.lines[i].kind == Line::kEntry) names.push_back(p.lines[i].name);
    return CopyList(names, dest, size);
  }
  long k = h < 0 ? -1 : FindKey(p, size_t(h), key);
  if (k >= 0) return CopyOut(Unquote(p.lines[size_t(k)].value), dest, size);
  std::string def = defaultValue ? defaultValue : "";
  while (!def.empty() && IsBlank(def.back())) def.pop_back();
  return CopyOut(def, dest, size);
}

bool PlatformProfileWrite(const std::string& path, const char* section, const char* key,
                          const char* value) {
  if (section == nullptr || UnwritableNames(section, key) || HoldsLineBreak(value)) return false;
  Profile p;
  if (!Load(path, &p)) return false;
  long h = FindSection(p, section);
  if (key == nullptr) {  // remove the section
    if (h < 0) return true;
    p.lines.erase(p.lines.begin() + h, p.lines.begin() + long(SectionEnd(p, size_t(h))));
    return Save(path, p);
  }
  long k = h < 0 ? -1 : FindKey(p, size_t(h), key);
  if (value == nullptr) {  // remove the key
    if (k < 0) return true;
    p.lines.erase(p.lines.begin() + k);
    return Save(path, p);
  }
  if (k >= 0) {
    Line& l = p.lines[size_t(k)];
    l.text = l.name + "=" + value;
    l.value = Trim(value);
  } else if (h >= 0) {
    // After the section's last entry or header, so blank lines between sections stay put.
    size_t at = size_t(h) + 1;
    for (size_t i = at, end = SectionEnd(p, size_t(h)); i < end; ++i)
      if (!Trim(p.lines[i].text).empty()) at = i + 1;
    p.lines.insert(p.lines.begin() + long(at), NewLine(p, std::string(key) + "=" + value));
  } else {
    std::string header = "[";  // built piecewise: g++ 12 warns falsely on "[" + string + "]"
    header += section;
    header += ']';
    p.lines.push_back(NewLine(p, header));
    p.lines.push_back(NewLine(p, std::string(key) + "=" + value));
  }
  return Save(path, p);
}
