// Where scripts come from and how they run: mail to the batch administration addresses, the files
// of the "Batch" folder at start-up, rule actions, single lines from extensions and a session's
// own block; the reply to the script's sender.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "admin/batch/batch.h"
#include "admin/cli/cli.h"
#include "admin/cli/cliparse.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqmem.h"
#include "base/text/zqstring.h"
#include "messaging/delivery/deliver.h"
#include "messaging/gateways/gwtable.h"
#include "messaging/mta/mtaqueue.h"
#include "poadmin/audit/storeaudit.h"
#include "postoffice/dir/odclient.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odstore.h"
#include "postoffice/report/report.h"
#include "postoffice/server/pohelpers.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/io/storereport.h"
#include "store/copy/copydoc.h"
#include "store/forms/formproc.h"
#include "store/memform/memform.h"
#include "store/object/objclose.h"
#include "store/names/stuffname.h"
#include "store/names/subject.h"
#include "store/record/document.h"
#include "store/record/storeenv.h"
#include "task/zqtask.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/file/cffile.h"
#include "zqfile/file/zqfileerrors.h"
#include "zqfile/file/zqnative.h"
#include "zqfile/fork/zqloadfile.h"

// Each run pairs a tRemAdminCB, which carries the sender, level and reply, with a tCliCB through
// PrepareRun, and then hands lines to execute. Mail, rule documents and batch files reach
// RunScript, which drives RunScriptText and sends or drops the reply; a rule's own script text
// calls RunScriptText itself, on a memory form. Single commands and session lines skip both and
// capture the output into a buffer instead. The level is fixed before the first line runs, and the
// reply is dealt with before EndRun releases the heap and variables. The globals below hold the
// script position from which GetBatchProgress works out a percentage.
int32_t PeekBatchStart = 0, PeekBatchSize = 0, PeekBatchPos = 0, PrevBatchPos = 0;
// GetBatchProgress reads these as a fraction of the current line's work; a zero SubCommandComplete
// means that there is no such fraction to add.
int32_t SubCommandProgress = 0, SubCommandComplete = 0;
// Nonzero while ProcessBatchFolder works; RunScript then leaves out its "Done" report, and its
// "Start" report too unless the admin log is on.
int32_t gBatchFolderProcessing = 0;
int32_t RemAdminLogFeedback = 0;
// The position of the line being run when a script text is open for progress reporting.
int32_t gPeekOpen = 0;
// Offset just past the line handed to execute, so during a command it already points at the next
// line.
int32_t gPeekCursor = 0;

namespace {

constexpr int32_t kReplyIcon = 2036;
constexpr int32_t kScriptCap = 1 << 20;  // bytes of a script file at most
// Without a file, a longer line is run in pieces of this size, each as a line of its own: 600
// characters become 499 and 101.
constexpr int32_t kMemoryPiece = 499;
// Carries the debug setting from one RunScript to the next, because each run gets a new tCliCB.
int32_t gDebugFlag = 0;

// A stand-in on the exec stack for a script read from memory: EXIT and the ends of a script pop
// it, which ends the pass. It is never read.
CFile* const kTextMark = reinterpret_cast<CFile*>(uintptr_t(1));

bool AdminLog() { return BatchServices().adminLog != nullptr && BatchServices().adminLog() != 0; }

// The administrator's directory entry.
bool FindAdmin(tClientRec* admin) {
  const uint8_t* id = BatchServices().adminUserID != nullptr ? BatchServices().adminUserID() : nullptr;
  // The ID is a length-prefixed string, so a zero first byte means that no administrator is set.
  if (id == nullptr || id[0] == 0) return false;
  int32_t match = kMatchNone;
  return FindUser(id, &match, admin, 0) == 0 && match == kMatchSingle;
}

}  // namespace

// cb->sender must be filled in before this call, since it becomes the recipient. The reply starts
// suppressed, so a script that never lifts this sends nothing; doReply is one place that does.
void PrepareReplyMessage(tRemAdminCB* cb, tOCB* source, const uint8_t* subject,
                         uint16_t charset, int32_t threadA, int32_t threadB) {
  uint8_t prefixed[256] = {0};
  PrefixSubject(subject, charset, prefixed, StoreCharset(), 6, nullptr);
  // Byte 0 is the length, so lowering it cuts the subject: 100 characters become 81 without moving
  // the text.
  if (prefixed[0] > 81) prefixed[0] = 81;
  tNameID from;
  char name[32] = {0};
  // The leading byte is the length, 11. The literal is split because B and a are hex digits and
  // would otherwise be taken into the \x escape.
  PtoCstrcpy(name, BatchAdminName[0] != 0 ? BatchAdminName : reinterpret_cast<const uint8_t*>("\x0b" "Batch Admin"));
  MakeNameID(name, 15, &from);
  InitMsgCB(&cb->reply, cb->sender, nullptr, source, from, prefixed, threadB, threadA, kReplyIcon);
  cb->reply.suppressed = 1;
  cb->reply.consoleEcho = 0;
  cb->exportMsg = tQVMsgCB{};
  cb->exportMsg.suppressed = 1;
  cb->output = &cb->reply;
  cb->replyWanted = 0;
  cb->scriptCharset = charset != 0 ? charset : StoreCharset();
}

namespace {

// Runs a script text: its lines one by one, from the start again while REPEAT asks for it.
// withFile: EXIT and the ends of a script end the run (a message or file); without, only the end
// of the text does (a memory form), and a line that leaves the restart set starts it again.
}  // namespace

// Returns the answer of the last line run, or 0 when none ran. cb->cli must be set, which
// PrepareRun is called for beforehand.
int32_t RunScriptText(tRemAdminCB* cb, const char* text, int32_t length, bool withFile) {
  tCliCB* cli = cb->cli;
  char result[kCliResultSize];
  int32_t answer = 0;
  gPeekOpen = withFile ? 1 : 0;
  PeekBatchSize = length;
  PeekBatchStart = 0;
  PeekBatchPos = PrevBatchPos = 0;  // a new script's progress starts at its first line
  for (;;) {
    // Cleared at the start of each pass, so that another pass needs a new request made during this
    // one.
    cb->restart = 0;
    if (withFile) {
      // The stack holds the mark alone, at index 0; once a command pops it, execSP falls below 0
      // and the line loop stops before the next line.
      cli->execSP = 0;
      cli->execStack[0] = kTextMark;
    }
    int32_t at = 0;
    bool again = false;
    while (at < length && cli->quit == 0) {
      if (withFile && cli->execSP < 0) break;
      int32_t end = at;
      // The scan may go one character past the limit, which tells a line of exactly kCliLineMax,
      // still accepted, from one that is too long.
      const int32_t limit = withFile ? kCliLineMax + 1 : kMemoryPiece;
      while (end < length && end - at < limit && text[end] != '\r' && text[end] != '\n' &&
             text[end] != '\0')
        ++end;
      if (withFile && end - at > kCliLineMax) {
        Report("Batch Admin: line longer than %d characters - script ended", int(kCliLineMax));
        break;
      }
      std::string line(text + at, size_t(end - at));
      // One line end is stepped over, so "a\r\nb" runs as "a", an empty line and "b". A piece cut
      // at the limit skips nothing, as its next character is still text.
      at = end < length && (text[end] == '\r' || text[end] == '\n' || text[end] == '\0') ? end + 1 : end;
      gPeekCursor = at;
      answer = execute(cli, line.c_str(), result);
      // Here the restart happens at once, in the middle of the text, and the lines after this one
      // are not run first.
      if (!withFile && answer == 0 && cb->restart) {
        cb->restart = 0;
        at = 0;
      }
    }
    // The text ended, or was broken off, with the mark still in place; it is removed here because
    // it is no real CFile and must not outlive the pass.
    if (withFile && cli->execSP >= 0) {
      cli->execStack[0] = nullptr;
      cli->execSP = -1;
    }
    // A quit overrides a request to repeat.
    again = withFile && cb->restart != 0 && cli->quit == 0;
    if (!again) break;
  }
  gPeekOpen = 0;
  return answer;
}

namespace {

// Sends or drops the reply at the end of a run.
void SendReply(tRemAdminCB* cb) {
  // Still suppressed means that nothing opened the reply during the run, so it is dropped unsent.
  if (cb->reply.suppressed) {
    DestroyMsg(&cb->reply);
    return;
  }
  // doReply sets replyWanted to 1 once a named target has been taken; a reply without one goes out
  // through SendNDN instead.
  if (cb->replyWanted == 1) {
    SendViaMTA(&cb->reply);
  } else {
    SendNDN(&cb->reply);
  }
}

// The end common to every run.
void EndRun(tRemAdminCB* cb, ZQHeap heap) {
  SetLastActivity(0, "");
  PrevBatchPos = 0;
  // The export message is separate from the reply, which SendReply has already handled, and is
  // destroyed only if it was really created.
  if (cb->exportMsg.created) DestroyMsg(&cb->exportMsg);
  if (heap != 0) ZQDisposHeap(heap);
  cb->variables = FreeLocalVariables(cb->variables);
}

// One run of a text from a message or file at the level; the sender and the reply are set.
void RunScript(tRemAdminCB* cb, const char* text, int32_t length, const uint8_t* name) {
  // Raised here and lowered once near the end; the path without a heap passes through the same
  // end, so the count stays balanced.
  ++ServerBusy;
  RemAdminLogFeedback = 1;
  if (!gBatchFolderProcessing || AdminLog()) Report("Batch Admin Start : %#s", name);
  const ZQHeap heap = ZQNewHeap(0);
  if (heap == 0) {
    ReportErr("Batch Admin", kBatchNoMemory);
  } else {
    auto cli = std::make_unique<tCliCB>();
    PrepareRun(cb, cli.get(), heap, 1);
    cli->debug = gDebugFlag;
    (void)RunScriptText(cb, text, length, true);
    SendReply(cb);
    // Must be read before this block ends, because the tCliCB is destroyed with it.
    gDebugFlag = cli->debug;
    // The block's end destroys the tCliCB, and cb lives on into EndRun, so the pointer is cleared
    // first.
    cb->cli = nullptr;
  }
  EndRun(cb, heap);
  if (!gBatchFolderProcessing) Report("Batch Admin Done.");
  // dirSync was set by SetCurrGW when a recipient was the directory-synchronisation conference.
  if (cb->dirSync && BatchServices().sendStatus != nullptr) BatchServices().sendStatus(kBatchStatusIdle);
  RemAdminLogFeedback = 1;
  --ServerBusy;
  GiveUpCPU();
  if (DefaultOD != nullptr) (void)ODFlushPages(DefaultOD, false, false);
}

// The gateway the message came through (its sender's mailbox is a gateway's), and whether it is
// addressed to the directory-synchronisation conference.
void SetCurrGW(tRemAdminCB* cb, tOCB* message, int32_t* level) {
  // Zeroed first, because ScriptLevel and RunMessageScript take volume and folder both 0 to mean
  // that no gateway is involved.
  cb->gwVolume = 0;
  cb->gwFolder = 0;
  cb->gwValue = 0;
  cb->dirSync = 0;
  const tGatewayRec* gateway = FindGWRFID(cb->sender.HomeVolume(), cb->sender.HomeDirID());
  // A sender without a mailbox has 0 for both IDs and is never taken for a gateway's, whatever the
  // table lookup returns.
  if (gateway == nullptr || (cb->sender.HomeVolume() == 0 && cb->sender.HomeDirID() == 0)) return;
  if (AdminLog()) ZQprintf("Batch Admin: Processing cmds from gateway %#s\n", gateway->name);
  cb->gwVolume = cb->sender.HomeVolume();
  cb->gwFolder = cb->sender.HomeDirID();
  cb->gwValue = gateway->peerSite;
  if (BatchServices().isDirSyncConf == nullptr) return;
  _OFR* record = message->ofr;
  const tDocHeader* header = record->Doc();
  const int64_t at = DocOffset(*header, kPartTo, 0);
  const uint32_t size = header->NameRecSize();
  const uint8_t* bytes = smBytes(&record->data);
  if (bytes == nullptr || at < 0) return;
  for (uint32_t i = 0; i < header->ToCount(); ++i) {
    // Entries lie NameRecSize bytes apart, but only the first kClassicNameSize bytes of each are
    // copied; the stride must stay the record's own size or later names would be read from the
    // wrong place.
    const int64_t offset = at + int64_t(i) * size;
    // The count comes from the header, so each name is checked against the record's real length
    // before it is copied.
    if (offset + kClassicNameSize > record->data.length) break;
    tNameID name;
    std::memcpy(name.bytes, bytes + offset, kClassicNameSize);
    // The low byte of the flags holds the name's class, so the higher bits are masked off before
    // comparing.
    if ((name.NameFlags() & 0xFF) == kNameClassConference &&
        BatchServices().isDirSyncConf(name.DisplayName())) {
      *level = kLevelGateway;
      cb->dirSync = 1;
    }
  }
}

// Whether a file of the batch folder may be run: a plain file of the server's own user that no
// one else may write.
bool TrustedBatchFile(CFile* file) {
  char path[1024] = {0};
  char posix[1024] = {0};
  if (file->GetPath(path, int16_t(sizeof path - 1)) != 0) return false;
  if (ZQNativePathToPosix(path, posix, int32_t(sizeof posix)) != 0) return false;
  struct stat info {};
  // lstat looks at a link itself and not its target, so a symbolic link is neither a regular file
  // nor a directory and is refused below.
  if (lstat(posix, &info) != 0) return false;
  // Directories pass as well, because ProcessBatchFolder applies the same test to the "Batch"
  // folder itself.
  return (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) && info.st_uid == geteuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Only the name is folded to upper case, so the ending must be given in capitals: "run.ba1"
// matches ".BA1", but nothing would match ".ba1".
bool EndsWith(const char* name, const char* ending) {
  const size_t n = std::strlen(name), e = std::strlen(ending);
  if (n < e) return false;
  for (size_t i = 0; i < e; ++i) {
    char a = name[n - e + i], b = ending[i];
    if (a >= 'a' && a <= 'z') a = char(a - 32);
    if (a != b) return false;
  }
  return true;
}

// What a session keeps between lines. The control blocks are held by pointer, so they stay at the
// same address when the block is moved into the map, which cb->output, pointing into cb itself,
// relies on. The heap is not released by the destructor; CleanUpSessionRemAdmin does that.
struct tSessionBlock {
  std::unique_ptr<tRemAdminCB> cb;
  std::unique_ptr<tCliCB> cli;
  ZQHeap heap = 0;
  std::vector<char> output;
};
std::map<const void*, tSessionBlock>& SessionBlocks() {
  static std::map<const void*, tSessionBlock> blocks;
  return blocks;
}

}  // namespace

// Takes sender, recipient, subject and threads from the reply, so PrepareReplyMessage must have
// run. Unlike the reply, this message starts unsuppressed.
void PrepareExportMessage(tRemAdminCB* cb) {
  cb->exportMsg = tQVMsgCB{};
  InitMsgCB(&cb->exportMsg, cb->reply.recipient, nullptr, cb->reply.source, cb->reply.sender,
            cb->reply.subject, cb->reply.threadB, cb->reply.threadA, kReplyIcon);
  cb->exportMsg.suppressed = 0;
  cb->exportMsg.consoleEcho = 0;
}

int32_t RedirectMessage(tQVMsgCB* message, const tNameID& addressee) {
  if (message->message == nullptr) return 1007;
  tNameID name = addressee;
  const int32_t error = StuffNameMsg(message->message, kPartTo, 0, name.bytes, kNameReplace);
  // Updated only once the stored message has taken the new name, so the two do not disagree after
  // a failure.
  if (error == 0) message->recipient = addressee;
  return error;
}

// A return of 0 does not mean found: the caller must also look at match. The user lookup is tried
// only after a clean miss, so an ambiguous name stays ambiguous.
int32_t ResolveBatchName(const char* text, tClientRec* entry, int32_t* match) {
  uint8_t name[256];
  CtoPstrcpy(name, text);
  *match = kMatchNone;
  tODRCB cursor{};
  InitODRCB(&cursor);
  int32_t error = FindName(name, match, entry, &cursor, kODStandard);
  // Done whether or not the lookup worked, so the cursor is not left open.
  ODAbort(&cursor);
  if (error == 0 && *match == kMatchNone) error = FindUser(name, match, entry, kODStandard);
  return error;
}

// REPLY [name...]: the reply is kept as a stored message; named recipients that resolve to one
// directory entry each receive it in place of the script's sender.
int32_t doReply(tCliCB* cli, char* args, char*) {
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  SetLastActivity(14, "REPLY");
  cb->reply.consoleEcho = 0;
  cb->reply.suppressed = 0;
  tQVMsgCB* reply = &cb->reply;
  // With a mailbox for the sender the message is made now; without one it waits for the first
  // target that resolves.
  if (reply->recipient.HomeDirID() != 0) (void)ChkMakeMsg(reply);
  char* cursor = args;
  for (;;) {
    char text[256];
    ParseStr(cli, nullptr, &cursor, text, "", 255);
    if (text[0] == '\0') break;
    tClientRec entry{};
    int32_t match = kMatchNone;
    const int32_t error = ResolveBatchName(text, &entry, &match);
    if (error != 0) {
      BatchPrintf(cb, "REPLY target validation error %d for \"%s\".\r", int(error), text);
      // A bad target is reported into the script's output and passed over, so the remaining names
      // are still tried.
      continue;
    }
    if (match == kMatchNone) {
      BatchPrintf(cb, "REPLY target \"%s\" not found.\r", text);
      continue;
    }
    if (match != kMatchSingle) {
      BatchPrintf(cb, "REPLY target \"%s\" not unique.\r", text);
      continue;
    }
    tNameID name;
    CRtoNameID(entry, &name);
    if (!reply->created) {
      // No mailbox to keep the reply in yet: the first target's is its home.
      reply->recipient = name;
      if (!ChkMakeMsg(reply)) continue;
      cb->replyWanted = 1;
      continue;
    }
    // The current count is the index just past the last name, so the insertion appends.
    const int32_t position = int32_t(reply->message->ofr->Doc()->ToCount());
    if (StuffNameMsg(reply->message, kPartTo, position, name.bytes, kNameInsert) == 0)
      cb->replyWanted = 1;
  }
  if (cb->replyWanted == 1 && reply->created &&
      reply->message->ofr->Doc()->ToCount() > 1) {
    // The sender the reply was first addressed to.
    tNameID first;
    const int32_t error = StuffNameMsg(reply->message, kPartTo, 0, first.bytes, kNameDelete);
    if (error != 0) BatchPrintf(cb, "REPLY addressing error %d.\r", int(error));
  }
  return 0;
}

// Fills in cb->sender and the gateway fields on the way, and SetCurrGW needs that sender, so the
// order matters. Returns -1 when the script must not run at all.
int32_t ScriptLevel(tRemAdminCB* cb, tOCB* message) {
  const tDocHeader* header = message->ofr->Doc();
  GetClassicNameID(*header, &cb->sender);
  int32_t level = kLevelNone;
  SetCurrGW(cb, message, &level);
  const bool viaGateway = cb->gwVolume != 0 || cb->gwFolder != 0;
  // Full rights only for the administrator's own mail written on this post office: never for
  // mail a gateway rebuilt or an item whose sender came from another site.
  const uint32_t origin = header->OriginSiteID();
  const uint32_t site = header->SiteID();
  const bool local = !viaGateway && (origin == 0 || origin == 1 || origin == StoreSiteID()) &&
                     (site == 0 || site == StoreSiteID());
  tClientRec admin{};
  // The zero check keeps an entry without a client ID from matching a sender whose ID is also 0.
  if (local && FindAdmin(&admin) && admin.cid != 0 &&
      cb->sender.ClientID() == uint32_t(admin.cid)) {
    level = kLevelFull;
  }
  // Mail that earned no level and came through no gateway runs only if CheckRemAdmin allows it.
  if (level == kLevelNone && !viaGateway && !CheckRemAdmin(nullptr)) return -1;
  return level;
}

namespace {

// A message's body run as a script at the level its sender gives, at most `most`.
void RunMessageScript(tOCB* message, const uint8_t* name, int32_t most) {
  if (message == nullptr || message->ofr == nullptr || GetIntoSM(message) != 0) return;
  auto cb = std::make_unique<tRemAdminCB>();
  const tDocHeader* header = message->ofr->Doc();
  // Levels are compared as numbers: the sender's level counts up to the caller's limit, which is
  // kLevelScript for a rule document.
  const int32_t level = std::min(ScriptLevel(cb.get(), message), most);
  if (level < 0) return;
  if (level == kLevelNone && cb->gwVolume == 0 && cb->gwFolder == 0)
    Report("Batch Admin message from %#s", cb->sender.DisplayName());
  cb->level = level;
  cb->script = message;
  cb->hasFile = 1;
  PrepareReplyMessage(cb.get(), message, header->Subject(), header->Charset(), 0, 0);
  int32_t length = 0;
  const uint8_t* body = nullptr;
  {
    _OFR* record = message->ofr;
    const int64_t at = DocOffset(*header, kPartBody, 0);
    const uint32_t size = header->BodySize();
    const uint8_t* bytes = smBytes(&record->data);
    // Offset and size come from the document's header, so the body must lie wholly inside the
    // record; otherwise body stays null and the run is given up with a report.
    if (bytes != nullptr && at >= 0 && at + int64_t(size) <= int64_t(record->data.length)) {
      body = bytes + at;
      length = int32_t(size);
    }
  }
  if (body == nullptr) {
    ReportFID(message->ofr->link, 1007, "Unable to process remote commands");
    return;
  }
  // The body is copied: commands may change the message while it runs.
  const std::string text(reinterpret_cast<const char*>(body), size_t(length));
  RunScript(cb.get(), text.data(), int32_t(text.size()), name);
}

}  // namespace

// The limit is the full level, so what the sender is entitled to decides alone.
void ProcessRemCommands(tOCB* message, const uint8_t* name) {
  RunMessageScript(message, name, kLevelFull);
}

int32_t ProcessRuleBADocument(tOCB* document) {
  // A document kept with a rule runs like mail from its sender, but a rule's script never gets
  // the full level: what the document says of its sender is no administrator's word.
  RunMessageScript(document, reinterpret_cast<const uint8_t*>(""), kLevelScript);
  return 0;
}

int32_t ProcessBatchFile(int16_t volume, int32_t folder, const uint8_t* leaf) {
  CFile* file = AllocFile();
  if (file == nullptr) return kBatchNoMemory;
  int32_t error = IByFolderID(file, volume, folder, leaf);
  if (error == 0 && !TrustedBatchFile(file)) {
    Report("Batch Admin: %#s refused - not the server's own file or writable by others", leaf);
    error = fsErrAccess;
  }
  char* text = nullptr;
  // Loaded only after the ownership check has passed. The text belongs to this function from here
  // and is released after the run.
  if (error == 0) error = LoadFileIntoPtr(file, &text, kScriptCap, 1);
  file->Dispose();
  if (error != 0) return error;
  auto cb = std::make_unique<tRemAdminCB>();
  tClientRec admin{};
  // Output is addressed to the administrator; if none is found the script still runs, with the
  // sender left as constructed.
  if (FindAdmin(&admin)) CRtoNameID(admin, &cb->sender);
  cb->level = kLevelFull;
  cb->hasFile = 1;
  PrepareReplyMessage(cb.get(), nullptr, leaf, StoreCharset(), 0, 0);
  // strlen ends the script at the first NUL, so bytes of the file after one are not run.
  RunScript(cb.get(), text, int32_t(std::strlen(text)), leaf);
  ZQDisposePtr(&text);
  // Tells that the file was loaded and handed on; the answers of the script's commands are not
  // passed back.
  return 0;
}

int32_t PurgeBatchFolder() {
  int32_t folder = gServerDirID;  // the server folder, then its "Batch"
  uint8_t sub[8];
  CtoPstrcpy(sub, "Batch");
  if (GetDirID(gServerVRef, &folder, sub, 0) != 0) return 0;
  std::vector<std::string> names;
  CFile* walker = AllocFile();
  if (walker == nullptr) return kBatchNoMemory;
  int32_t rc = IByFolderID(walker, gServerVRef, folder, reinterpret_cast<const uint8_t*>(""));
  tFindResultsC entry;
  if (rc == 0) {
    for (rc = walker->FindFirst(&entry, 0); rc == 0; rc = walker->FindNext(&entry)) {
      // Names are gathered first and deleted after the walk has closed, so the folder does not
      // change under it. Subfolders are left alone.
      if ((entry.flags & kFindFolder) == 0) names.emplace_back(entry.name);
    }
    walker->FindClose();
  }
  walker->Dispose();
  // End of file and not found are the normal ends of a walk; other errors are reported and stop
  // the purge before a file is deleted.
  if (rc != fsErrEOF && rc != fsErrNotFound && rc != 0) {
    ReportErr("ProcessBatchFolder", rc);
    return rc;
  }
  for (const std::string& name : names) {
    CFile* file = AllocFile();
    if (file == nullptr) return kBatchNoMemory;
    Str255 leaf;
    CtoPstrcpy(leaf, name.c_str());
    if (IByFolderID(file, gServerVRef, folder, leaf) == 0) (void)file->Delete();
    file->Dispose();
  }
  return 0;
}

void ProcessBatchFolder() {
  gBatchFolderProcessing = 1;
  int32_t folder = gServerDirID;  // the server folder, then its "Batch"
  uint8_t sub[8];
  CtoPstrcpy(sub, "Batch");
  if (GetDirID(gServerVRef, &folder, sub, 0) != 0) {
    gBatchFolderProcessing = 0;
    return;
  }
  CFile* dir = AllocFile();
  // The folder itself is tested before a file in it is looked at, since whoever may write to the
  // folder could replace the files.
  bool trusted = dir != nullptr &&
                 IByFolderID(dir, gServerVRef, folder, reinterpret_cast<const uint8_t*>("")) == 0 &&
                 TrustedBatchFile(dir);
  if (dir != nullptr) dir->Dispose();
  if (!trusted) {
    Report("Batch Admin: the Batch folder is refused - not the server's own or writable by others");
    gBatchFolderProcessing = 0;
    return;
  }
  static const char kDigits[] = "123456789";
  // Pass 0 handles ".BA1" and pass 9 plain ".BA", and both take place. Passes 1 to 8 stand for
  // ".BA2" to ".BA9" and are switched on by what pass 0 sees.
  bool enabled[10] = {true, false, false, false, false, false, false, false, false, true};
  int32_t run = 0;
  int32_t error = 0;
  for (int pass = 0; pass < 10 && error == 0; ++pass) {
    if (!enabled[pass]) continue;
    char ending[8];
    if (pass < 9) {
      ZQsnprintf(ending, sizeof ending, ".BA%c", kDigits[pass]);
    } else {
      std::strcpy(ending, ".BA");
    }
    // The folder is read afresh for each pass, so a plain ".BA" file written by an earlier script
    // is still picked up by the last pass.
    std::vector<std::string> names;
    CFile* walker = AllocFile();
    if (walker == nullptr) {
      error = kBatchNoMemory;
      break;
    }
    int32_t rc = IByFolderID(walker, gServerVRef, folder, reinterpret_cast<const uint8_t*>(""));
    tFindResultsC entry;
    if (rc == 0) {
      for (rc = walker->FindFirst(&entry, 0); rc == 0; rc = walker->FindNext(&entry)) {
        if ((entry.flags & kFindFolder) != 0) continue;
        const size_t n = std::strlen(entry.name);
        if (pass == 0 && n > 0) {
          // The name's last character alone decides: "NIGHT.BA5" has kDigits[4] at its end and
          // switches on pass 4.
          for (int d = 1; d < 9; ++d)
            if (entry.name[n - 1] == kDigits[d]) enabled[d] = true;
        }
        if (EndsWith(entry.name, ending)) names.emplace_back(entry.name);
      }
      walker->FindClose();
    }
    walker->Dispose();
    if (rc != fsErrEOF && rc != fsErrNotFound && rc != 0) {
      ReportErr("ProcessBatchFolder", rc);
      error = rc;
      break;
    }
    for (const std::string& name : names) {
      if (run++ == 0) {
        ZQprintf("\n");
        Report("Begin Batch folder processing.");
      }
      Str255 leaf;
      CtoPstrcpy(leaf, name.c_str());
      (void)ProcessBatchFile(gServerVRef, folder, leaf);
      // The file is deleted whether or not it ran well, so the same script does not run again at
      // the next start.
      CFile* file = AllocFile();
      if (file != nullptr) {
        if (IByFolderID(file, gServerVRef, folder, leaf) == 0) (void)file->Delete();
        file->Dispose();
      }
    }
  }
  // Whatever is left goes too, including files with other endings; after an error the purge is
  // skipped and the remaining files stay.
  if (error == 0) (void)PurgeBatchFolder();
  gBatchFolderProcessing = 0;
  if (run > 0) Report("End Batch folder processing.");
}

int32_t ProcessRuleBAScript(tOCB* message, const char* text) {
  if (text == nullptr) return 0;
  auto cb = std::make_unique<tRemAdminCB>();
  cb->level = kLevelScript;
  uint16_t charset = StoreCharset();
  const uint8_t* subject = reinterpret_cast<const uint8_t*>("");
  // The script works on a memory form holding a copy of the triggering message's form data and
  // attachments (last first), never on the message itself.
  tOCB* form = nullptr;
  // Without a usable message the script still runs, with no form, an empty subject and the store's
  // charset.
  if (message != nullptr && message->ofr != nullptr && GetIntoSM(message) == 0) {
    const tDocHeader* header = message->ofr->Doc();
    GetClassicNameID(*header, &cb->sender);
    charset = header->Charset();
    subject = header->Subject();
    int error = CreateMemoryForm(int16_t(header->FormID()), &form);
    int32_t length = 0;
    const uint8_t* data = nullptr;
    if (error == 0) {
      const int64_t at = DocOffset(*header, kPartForm, 0);
      const int64_t size = DocPartLength(*header, kPartForm);
      const uint8_t* bytes = smBytes(&message->ofr->data);
      // Missing or out-of-range form data is no error: data stays null and the form simply gets
      // none.
      if (bytes != nullptr && at >= 0 && size > 0 && at + size <= message->ofr->data.length) {
        data = bytes + at;
        length = int32_t(size);
      }
    }
    if (error == 0 && data != nullptr) {
      // The form data are copied out first: the form's buffer may move the message's.
      const std::string copy(reinterpret_cast<const char*>(data), size_t(length));
      error = CopyFormData(reinterpret_cast<const uint8_t*>(copy.data()), length, form);
    }
    for (int32_t i = int32_t(header->AttachCount()) - 1; error == 0 && i >= 0; --i) {
      int32_t position = 0;
      int32_t editor = 0;
      uint8_t buffer[512];
      error = CopyAttachment(message, form, i, &position, buffer, int32_t(sizeof buffer), &editor);
    }
    if (error != 0) {
      if (form != nullptr) (void)CloseObj(form, kCloseListNone);
      return 0;  // the action ends silently
    }
  }
  // May be null; the form belongs to this function, which closes it once EndRun is through.
  cb->script = form;
  PrepareReplyMessage(cb.get(), message, subject, charset, 0, 0);
  const ZQHeap heap = ZQNewHeap(0);
  if (heap == 0) {
    ReportErr("Batch Admin", kBatchNoMemory);
    if (form != nullptr) (void)CloseObj(form, kCloseListNone);
    return kBatchNoMemory;
  }
  ++ServerBusy;
  auto cli = std::make_unique<tCliCB>();
  PrepareRun(cb.get(), cli.get(), heap, 1);
  // Passing false makes restarts happen in mid-text, keeps the exec stack untouched and leaves
  // GetBatchProgress at 0.
  const int32_t answer = RunScriptText(cb.get(), text, int32_t(std::strlen(text)), false);
  SendReply(cb.get());
  if (answer != 0) ReportErr("Unable to process remote commands", answer);
  cb->cli = nullptr;
  EndRun(cb.get(), heap);
  if (form != nullptr) (void)CloseObj(form, kCloseListNone);
  --ServerBusy;
  GiveUpCPU();
  if (DefaultOD != nullptr) (void)ODFlushPages(DefaultOD, false, false);
  return answer;
}

int32_t ProcessSingleCommand(const char* line, char* result, int32_t size) {
  auto cb = std::make_unique<tRemAdminCB>();
  cb->level = kLevelFull;
  cb->reply.suppressed = 1;
  cb->output = &cb->reply;
  cb->scriptCharset = StoreCharset();
  if (size > 0) result[0] = '\0';
  // The suppressed reply serves only as an output channel here: its text is captured into the
  // caller's buffer, and nothing is mailed.
  MsgCapture(&cb->reply, 1, result, size);
  const ZQHeap heap = ZQNewHeap(0);
  if (heap == 0) return kBatchNoMemory;
  auto cli = std::make_unique<tCliCB>();
  PrepareRun(cb.get(), cli.get(), heap, 0);
  char answerText[kCliResultSize];
  const int32_t answer = execute(cli.get(), line, answerText);
  // The capture points into the caller's buffer, so it is switched off before returning.
  MsgCapture(&cb->reply, 0, nullptr, 0);
  cb->cli = nullptr;
  EndRun(cb.get(), heap);
  GiveUpCPU();
  if (DefaultOD != nullptr) (void)ODFlushPages(DefaultOD, false, false);
  return answer;
}

// For a size of 1000 with PrevBatchPos 200, PeekBatchPos 300 and a subcommand at 1 of 2, the base
// is 20, the step 10, half of it 5, and the result 25.
int32_t GetBatchProgress() {
  if (!gPeekOpen || PeekBatchSize <= 0) return 0;
  int64_t p = int64_t(PrevBatchPos) * 100 / PeekBatchSize;
  if (SubCommandComplete != 0) {
    const int64_t step = int64_t(PeekBatchPos - PrevBatchPos) * 100 / PeekBatchSize;
    p += step * (int64_t(SubCommandProgress) * 100 / SubCommandComplete) / 100;
  }
  return int32_t(p);
}

int32_t EnableSessionRemAdmin(const void* session, int32_t outputSize) {
  if (session == nullptr) return 1010;
  auto& blocks = SessionBlocks();
  // One block per session: a second call is refused, so the running block and its variables are
  // not replaced.
  if (blocks.count(session) != 0) return 1013;
  tSessionBlock block;
  block.cb = std::make_unique<tRemAdminCB>();
  block.cli = std::make_unique<tCliCB>();
  block.heap = ZQNewHeap(0);
  if (block.heap == 0 || outputSize <= 0) {
    if (block.heap != 0) ZQDisposHeap(block.heap);
    Report("Insufficient memory for session batch admin.");
    return kBatchNoMemory;
  }
  block.output.assign(size_t(outputSize), '\0');
  block.cb->level = kLevelAdmin;
  block.cb->reply.suppressed = 1;
  block.cb->output = &block.cb->reply;
  // Moving the block into the map moves the vector but keeps its storage, so this pointer stays
  // good as long as the output is never resized.
  MsgCapture(&block.cb->reply, 1, block.output.data(), outputSize);
  PrepareRun(block.cb.get(), block.cli.get(), block.heap, 0);
  blocks.emplace(session, std::move(block));
  return 0;
}

// EndRun is not called between lines, so the block, its heap and its variables stay in place for
// the next one.
int32_t SessionRemAdminLine(const void* session, const char* line, char* result, int32_t size) {
  auto& blocks = SessionBlocks();
  auto found = blocks.find(session);
  if (found == blocks.end()) return 1010;
  tSessionBlock& block = found->second;
  // The capture is set up again for each line, over the block's whole buffer.
  MsgCapture(&block.cb->reply, 1, block.output.data(), int32_t(block.output.size()));
  char answerText[kCliResultSize];
  const int32_t answer = execute(block.cli.get(), line, answerText);
  // The copy is cut to the caller's size, while the block's own buffer may be larger.
  if (size > 0) ZQsnprintf(result, size, "%s", block.output.data());
  return answer;
}

// An unknown session is ignored, so a second call does no harm. The capture ends before the erase
// frees the buffer it points to.
void CleanUpSessionRemAdmin(const void* session) {
  auto& blocks = SessionBlocks();
  auto found = blocks.find(session);
  if (found == blocks.end()) return;
  tSessionBlock& block = found->second;
  MsgCapture(&block.cb->reply, 0, nullptr, 0);
  block.cb->variables = FreeLocalVariables(block.cb->variables);
  if (block.heap != 0) ZQDisposHeap(block.heap);
  blocks.erase(found);
}

int32_t SessionRemAdminCount() { return int32_t(SessionBlocks().size()); }
