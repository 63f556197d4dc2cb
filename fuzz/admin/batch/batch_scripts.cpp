// Batch scripts through the frame at level 1, as a gateway's mail runs: the password command (the
// remote-administration password here is "Fuzz", so the level-2 commands and field substitution
// are reachable), control flow, variables and invalid lines.
//
// Input: a flags byte (bit 0: the script runs as a memory form, with no file to leave), then the
// script text, then after a NUL byte the sender's name (for "#8").
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "admin/batch/batch.h"
#include "admin/cli/cli.h"
#include "base/mem/zqmem.h"
#include "base/text/zqstring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  static bool installed = false;
  if (!installed) {
    tBatchServices services;
    services.serverReady = [] { return 1; };
    services.remoteAdmin = [](uint8_t* password) {
      CtoPstrcpy(password, "Fuzz");
      return 1;
    };
    SetBatchServices(services);
    installed = true;
  }
  const bool memory = (data[0] & 1) != 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t cut = rest.find('\0');
  const std::string script = rest.substr(0, cut);
  const std::string sender = cut == std::string::npos ? "Someone" : rest.substr(cut + 1, 39);
  auto cb = std::make_unique<tRemAdminCB>();
  cb->level = kLevelGateway;
  cb->reply.suppressed = 1;
  cb->output = &cb->reply;
  MakeNameID(sender.c_str(), 1, &cb->sender);
  static char captured[4096];
  captured[0] = '\0';
  MsgCapture(&cb->reply, 1, captured, sizeof captured);
  const ZQHeap heap = ZQNewHeap(0);
  if (heap == 0) return 0;
  auto cli = std::make_unique<tCliCB>();
  PrepareRun(cb.get(), cli.get(), heap, 1);
  (void)RunScriptText(cb.get(), script.data(), int32_t(script.size()), !memory);
  cb->variables = FreeLocalVariables(cb->variables);
  ZQDisposHeap(heap);
  return 0;
}
