// The frame every batch script runs in: the command levels, the common start of the commands,
// the password command and the rule for lines that are no command.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "admin/batch/batch.h"
#include "admin/cli/cli.h"
#include "admin/cli/cliparse.h"
#include "base/console/zqconsole.h"
#include "base/format/zqprintf.h"
#include "base/text/zqstring.h"
#include "base/text/zqtranslate.h"
#include "messaging/gateways/gwtable.h"
#include "messaging/gateways/syncdoc.h"
#include "postoffice/report/report.h"
#include "store/io/openobj.h"
#include "store/record/document.h"
#include "store/record/storeenv.h"
#include "task/zqtask.h"

// Runs batch scripts on top of the command interpreter. PrepareRun ties a tRemAdminCB to a tCliCB,
// registers the basic commands and sets the hooks for unknown words and local variables. The
// handlers here fetch that block with RemCB and call BatchCommandStart first, leaving at once when
// it answers 0. A correct PW widens the command set through EnableRemCommands while the script
// runs; a wrong one leaves the script through ExitExec. The callbacks in gServices and the record
// gBatchActivity are shared by all runs, while level, skip and output belong to the single
// tRemAdminCB.
tBatchActivity gBatchActivity;
extern int32_t gPeekOpen, gPeekCursor;

namespace {

// Callbacks of the host, all null until SetBatchServices is called. Each one is optional, so the
// pointer is tested before every call.
tBatchServices gServices;

int32_t doNull(tCliCB* cli, char*, char*) {
  if (BatchCommandStart(RemCB(cli))) SetLastActivity(14, "");
  return 0;
}

// A site document proves the peer password without carrying it: "#" and a digest of it keyed
// to the peer's site (SiteSyncProof).
bool SameSiteProof(const tGatewayRec& gateway, const uint8_t* given) {
  // The given text is length-prefixed: given[0] is the length and given[1] the first character.
  if (given[0] == 0 || given[1] != '#') return false;
  const std::string proof = SiteSyncProof(gateway.config.peerPassword, gateway.peerSite);
  if (proof.empty()) return false;
  uint8_t expected[256] = {0};
  expected[0] = uint8_t(proof.size());
  std::memcpy(expected + 1, proof.data(), proof.size());
  return SameSecret(expected, given) != 0;
}

int32_t doPassword(tCliCB* cli, char* args, char*) {
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  SetLastActivity(14, "PW");
  char* cursor = args;
  uint8_t password[256] = {0};
  RemParsePStr(cb, &cursor, password, 80);
  // A parameter error fails both password checks, so a malformed PW line ends as a bad password.
  if (CliParamError(cli) == 0 && CheckRemAdmin(password)) {
    CliEnableCmds(cli);
    EnableRemCommands(cli, kLevelAdmin);
    if (cb->level < kLevelAdmin) cb->level = kLevelAdmin;
    return 0;
  }
  if (CliParamError(cli) == 0 && (cb->gwVolume != 0 || cb->gwFolder != 0)) {
    const tGatewayRec* gateway = FindGWRFID(cb->gwVolume, cb->gwFolder);
    if (gateway != nullptr && (SameSecret(gateway->config.peerPassword, password) ||
                               SameSiteProof(*gateway, password))) {
      CliEnableCmds(cli);
      EnableRemCommands(cli, kLevelGateway);
      return 0;
    }
  }
  Report("Batch Admin - bad password");
  ExitExec(cb);
  return 0;
}

}  // namespace

void SetBatchServices(const tBatchServices& services) { gServices = services; }
const tBatchServices& BatchServices() { return gServices; }

tRemAdminCB* RemCB(tCliCB* cli) { return static_cast<tRemAdminCB*>(CliGetUserPtr(cli)); }

void SetLastActivity(int16_t kind, const char* text) {
  gBatchActivity.kind = kind;
  std::snprintf(gBatchActivity.text, sizeof gBatchActivity.text, "%s", text);
}

int SameSecret(const uint8_t* secret, const uint8_t* given) {
  if (secret == nullptr || given == nullptr || secret[0] == 0) return 0;
  // Every byte of both 256-byte strings is looked at, whatever the lengths: the time does not
  // tell how much of a guess was right.
  uint8_t diff = uint8_t(secret[0] ^ given[0]);
  // Positions past a text's length count as 0, and the length bytes were compared first. Lengths 4
  // and 5 start diff at 4 ^ 5 = 1, and since bits are only added, it can't return to 0.
  for (int i = 1; i < 256; ++i) {
    const uint8_t a = i <= secret[0] ? secret[i] : 0;
    const uint8_t b = i <= given[0] ? given[i] : 0;
    diff |= uint8_t(a ^ b);
  }
  return diff == 0;
}

// With a null password this answers only whether remote administration is on; otherwise the
// password must match too.
int CheckRemAdmin(const uint8_t* password) {
  if (gServices.remoteAdmin == nullptr) return 0;
  uint8_t secret[256] = {0};
  const int on = gServices.remoteAdmin(secret);
  int answer = on != 0 && (password == nullptr || SameSecret(secret, password));
  // Writing through a volatile pointer keeps the compiler from dropping the wipe of a buffer that
  // is not read again.
  volatile uint8_t* wipe = secret;
  for (size_t i = 0; i < sizeof secret; ++i) wipe[i] = 0;
  return answer;
}

// Waiting, yielding and the peek positions are handled even when cb->skip is set; only the answer
// tells the handler not to act. A null cb counts as not skipping.
int32_t BatchCommandStart(tRemAdminCB* cb) {
  // The run that started a snapshot hold goes on while the hold lasts.
  const bool holder = cb != nullptr && cb->holding != 0 && gServices.holdState != nullptr &&
                      gServices.holdState() != 0;
  if (cb != nullptr && !holder) cb->holding = 0;
  if (!holder && gServices.holdForBackup != nullptr) gServices.holdForBackup(" Batch Admin");
  if (gServices.serverReady != nullptr && gServices.serverReady() != 0) {
    GiveUpCPU();
  } else {
    ZQConIdle();
  }
  // PeekBatchPos is the cursor relative to the batch start, never negative: cursor 120 with start
  // 100 gives 20, cursor 80 gives 0. PrevBatchPos keeps the value of the command before.
  if (gPeekOpen) {
    PrevBatchPos = PeekBatchPos;
    PeekBatchPos = gPeekCursor >= PeekBatchStart ? gPeekCursor - PeekBatchStart : 0;
  } else {
    PrevBatchPos = PeekBatchPos = 0;
  }
  return cb == nullptr || cb->skip == 0;
}

// Drops the top entry of the exec stack; execSP is -1 when the stack is empty. Here cb must not be
// null, although BatchCommandStart accepts that.
void ExitExec(tRemAdminCB* cb) {
  (void)BatchCommandStart(cb);
  SetLastActivity(14, "EXIT");
  tCliCB* cli = cb->cli;
  // A script with no file to leave goes on with its next line.
  if (cli != nullptr && cli->execSP >= 0) {
    cli->execStack[cli->execSP] = nullptr;
    --cli->execSP;
  }
  cb->restart = 0;
  SetLastActivity(0, "");
}

void BatchPrintf(tRemAdminCB* cb, const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  ZQvsnprintf(text, sizeof text, format, args);
  va_end(args);
  tQVMsgCB* out = cb->output != nullptr ? cb->output : &cb->reply;
  // The text is passed as an argument, not as the format, so a percent sign in a name is printed
  // as it stands.
  if (gServices.adminLog != nullptr && gServices.adminLog() != 0) ZQprintf("%s", text);
  (void)MsgWriteText(out, text, int32_t(std::strlen(text)));
}

// Reads the next token into out as a length-prefixed text, so out needs room for max + 1 bytes. A
// token of 100 characters with max 80 is cut to 80 before translation.
void RemParsePStr(tRemAdminCB* cb, char** cursor, uint8_t* out, int32_t max, tOCB* object) {
  const char* token = nexttoken(cursor, 1);
  size_t length = std::strlen(token);
  if (max > 255) max = 255;
  if (length > size_t(max)) length = size_t(max);
  uint8_t text[256];
  text[0] = uint8_t(length);
  std::memcpy(text + 1, token, length);
  // From the script's character set to the object's document's, or the post office's.
  uint16_t target = StoreCharset();
  if (object != nullptr && object->ofr != nullptr && object->ofr->Doc() != nullptr &&
      object->ofr->Doc()->Charset() != 0)
    target = object->ofr->Doc()->Charset();
  // A script without a character set of its own is taken to be in the target set already, and its
  // bytes are copied unchanged.
  const uint16_t source = cb != nullptr && cb->scriptCharset != 0 ? cb->scriptCharset : target;
  if (source == target) {
    std::memcpy(out, text, length + 1);
  } else {
    (void)ZQTranslate(out, target, uint16_t(max), text, source);
  }
}

int32_t RemParseEnum(tRemAdminCB* cb, char** cursor, int32_t def, const char* choices) {
  return ParseEnum(cb->cli, nullptr, cursor, def, choices);
}

int32_t doBadCmd(tCliCB* cli, char* line, char* result) {
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  SetLastActivity(0, "");
  const char* text = line;
  while (*text == ' ' || *text == '\t') ++text;
  if (*text == '/') return 0;
  if (cb->level == kLevelNone) {
    SetLastActivity(14, "Stopped - no password.");
    Report("Batch processing stopped (No password).");
    ExitExec(cb);
  }
  SetLastActivity(13, line);
  BatchPrintf(cb, ">>%s<<\r", line);
  // A pending parameter error means the command was known but its arguments were not accepted.
  BatchPrintf(cb, CliParamError(cli) != 0 ? "   Incorrect parameters\r\r" : "   Invalid command\r\r");
  if (result != nullptr) result[0] = '\0';
  return kBatchBadLine;
}

void RemAdmin_pkg(tCliCB* cli) {
  AddStdCmd(cli, "", doNull, "", kCliClassBatch);
  AddStdCmd(cli, "RUN", doNull, "", kCliClassBatch);
  AddStdCmd(cli, "PW", doPassword, "", kCliClassBatch);
}

// Called at the start of a run and again by doPassword, so the flow commands are registered anew
// for the higher level in the middle of a script.
void EnableRemCommands(tCliCB* cli, int32_t level) {
  CliAttention(cli, 2);
  CliErrorReporting(cli, 1);
  RegisterFlowCommands(cli, level);
}

void PrepareRun(tRemAdminCB* cb, tCliCB* cli, ZQHeap heap, int32_t optional) {
  cliinit(cli, cb, heap);
  cb->cli = cli;
  RemAdmin_pkg(cli);
  cli->unknownHook = doLocalAssignment;
  // A variable's name is never taken as the abbreviation of a command ("x = 5" is no XS).
  cli->localName = [](tCliCB* run, const char* word) -> int32_t {
    return RemCB(run) != nullptr && FindLocalVariable(RemCB(run), word) != nullptr ? 1 : 0;
  };
  // A run that starts at kLevelFull or above has its commands enabled without a PW line.
  if (cb->level >= kLevelFull) CliEnableCmds(cli);
  EnableRemCommands(cli, cb->level);
  if (optional) CliOptionalCmds(cli);
}
