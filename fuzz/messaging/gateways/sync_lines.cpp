// A directory entry as a peer's remote name may bring it (names, user ID, aliases and forms data
// from the input; kind, flags and CID from its first bytes) written as every synchronisation
// line. Every line the builders make ends with exactly one carriage return and holds no other
// line end; a batch line's quotes pair up (an escaped quote never closes one); a tab-separated
// line has the field count of its kind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "messaging/gateways/syncline.h"
#include "postoffice/dir/odclient.h"

namespace {

size_t Take(const uint8_t*& data, size_t& size, uint8_t* out, size_t max) {
  size_t n = size > 0 ? data[0] : 0;
  if (size > 0) {
    ++data;
    --size;
  }
  if (n > max) n = max;
  if (n > size) n = size;
  out[0] = uint8_t(n);
  std::memcpy(out + 1, data, n);
  data += n;
  size -= n;
  return n;
}

// Lines appended by one builder: each ends with its one carriage return.
void CheckLines(const std::string& text, bool batch) {
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\r', start);
    if (end == std::string::npos) abort();
    const std::string line = text.substr(start, end - start);
    if (line.find('\n') != std::string::npos) abort();
    if (batch) {
      bool inside = false;
      for (size_t i = 0; i < line.size(); ++i) {
        if (inside && line[i] == '\\') {
          ++i;
          if (i >= line.size()) abort();
          continue;
        }
        if (line[i] == '"') inside = !inside;
        if (inside && line[i] == '\t') abort();
      }
      if (inside) abort();
    }
    start = end + 1;
  }
}

size_t Tabs(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\t';
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  tClientRec r{};
  r.kind = uint16_t(data[0] % 21);
  r.flags = uint16_t(data[2] << 8 | data[3]) & ~kCRHasExtension;
  std::memcpy(&r.cid, data + 4, 4);
  data += 8;
  size -= 8;
  Take(data, size, r.firstName, 31);
  Take(data, size, r.initials, 3);
  Take(data, size, r.lastName, 31);
  Take(data, size, r.userID, 31);
  uint8_t aliases[256];
  if (Take(data, size, aliases, 200) > 0) {
    uint8_t prefix[14] = {0};
    if (size >= 14) std::memcpy(prefix, data, 14);
    SetExtCRInfo(&r, prefix, aliases);
    r.flags |= kCRHasExtension;
  }
  for (tSyncOp op = 0; op <= 3; ++op) {
    std::string an, ae, ds, voice;
    if (CRtoQVNameLine(op, r, &an, kSyncLineAN) != 0 && !an.empty()) {
      CheckLines(an, true);
      if (an.size() > 0 && an.find('\r') != an.size() - 1) abort();
    }
    if (CRtoQVNameLine(op, r, &ae, kSyncLineAE) != 0 && !ae.empty()) CheckLines(ae, true);
    if (CRtoQVNameLine(op, r, &ds, kSyncLineDS) != 0 && !ds.empty()) {
      CheckLines(ds, false);
      if (!IsGroupKind(CRKind(r)) && Tabs(ds) != (op != 0 ? 8u : 7u)) abort();
    }
    if (CRtoVoiceLine(op, r, &voice, 1) != 0 && !voice.empty()) {
      CheckLines(voice, false);
      if (op != kSyncOpDelete && !IsGroupKind(CRKind(r)) && Tabs(voice) != 8) abort();
    }
  }
  std::string route;
  RouteSyncLine(r.lastName, r.cid, 5, r.userID, &route);
  CheckLines(route, true);
  return 0;
}
