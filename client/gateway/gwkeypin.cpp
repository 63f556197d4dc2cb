/*
 * Decides whether a peer's server key is accepted by looking up the gateway's account in a text
 * file. The file is read and searched line by line, and is rewritten with one more line only when
 * the account has none. Nothing is remembered between calls, so an edit of the file counts from
 * the next exchange.
 */
#include "client/gateway/gwkeypin.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <sstream>

#include "base/format/zqprintf.h"
#include "platform/filesync.h"

std::string (*gGWKeyPinPath)() = nullptr;
void (*gGWKeyPinStep)() = nullptr;

namespace {

constexpr int kNoCipher = 1109;
constexpr size_t kMostFile = 1u << 20;

std::string ReadAll(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0 && text.size() < kMostFile;)
    text.append(buffer, size_t(n));
  close(fd);
  return text;
}

// A fingerprint as the key exchange makes it: 32 lower-case hexadecimal digits.
bool PlainFingerprint(const std::string& text) {
  if (text.size() != 32) return false;
  // Digits alone also mean that no space or line break can upset the file's word and line format.
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c)))
      return false;
  return true;
}

}  // namespace

int GWPinPeerKey(const std::string& path, uint32_t account, const uint8_t* gatewayName,
                 const std::string& fingerprint) {
  if (path.empty() || account == 0 || !PlainFingerprint(fingerprint)) return kNoCipher;
  std::string name;
  if (gatewayName != nullptr) name.assign(reinterpret_cast<const char*>(gatewayName + 1), gatewayName[0]);
  // A line break in the name would otherwise start a second entry: "A", newline, "B" is written as
  // "A?B".
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  const std::string key = std::to_string(account);
  const std::string text = ReadAll(path);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string pinned, owner;
    // Lines with fewer than two words are passed over. The first line of the account decides, and
    // the name after it is not read.
    if (!(words >> pinned >> owner) || owner != key) continue;
    if (pinned == fingerprint) return 0;
    ZQprintf("Gateway %s: the peer's server key changed (fingerprint %s, pinned %s)\n",
             name.c_str(), fingerprint.c_str(), pinned.c_str());
    return kNoCipher;
  }
  // Without this a last line left unended by hand would run into the new entry.
  std::string next = text;
  if (!next.empty() && next.back() != '\n') next += '\n';
  next += fingerprint + " " + key + " " + name + "\n";
  const int error = PlatformReplaceFile(path, next.data(), next.size(), gGWKeyPinStep);
  if (error == 0)
    ZQprintf("Gateway %s: the peer's server key pinned (fingerprint %s)\n", name.c_str(),
             fingerprint.c_str());
  // A failed write is returned, so a key that could not be pinned is not accepted either.
  return error;
}
