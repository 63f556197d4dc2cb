// Script control flow (REPEAT, IF, ELSE, ENDIF, ENDSCRIPT), variables (STATIC and assignment),
// the batch WRITE, the fields of the script document and their substitution into lines, and the
// command table by level.
#include <cstdlib>
#include <cstring>
#include <new>

#include "admin/batch/batch.h"
#include "admin/cli/cli.h"
#include "admin/cli/cliparse.h"
#include "base/format/zqprintf.h"
#include "base/mem/zqmem.h"
#include "postoffice/report/report.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/record/document.h"
#include "store/record/formdata.h"

// Runs the script language's control lines and supplies its values. RegisterFlowCommands adds the
// table's handlers to an interpreter up to the run's level; a handler here gets the run's state
// through RemCB, and most act only if BatchCommandStart agrees. IF, ELSE and ENDIF share the skip
// flag and block mask in that state, while REPEAT ends the pass and asks for a restart from the
// top. Conditions, assignments and "#" references reach document fields through GetLocalFieldData,
// which uses ScriptPart and FieldText. Variables form a list owned by the run: STATIC appends,
// doLocalAssignment stores, and FreeLocalVariables releases it.
int32_t doReply(tCliCB* cli, char* args, char* result);
int32_t doLink(tCliCB* cli, char* args, char* result);
int32_t doPathToFID(tCliCB* cli, char* args, char* result);
int32_t doPathChar(tCliCB* cli, char* args, char* result);
int32_t doSetBasePath(tCliCB* cli, char* args, char* result);
int32_t doSetRelative(tCliCB* cli, char* args, char* result);
int32_t doFeedback(tCliCB* cli, char* args, char* result);
int32_t doCompile(tCliCB* cli, char* args, char* result);
int32_t doHoldServer(tCliCB* cli, char* args, char* result);
int32_t doReleaseServer(tCliCB* cli, char* args, char* result);
int32_t doAudit(tCliCB* cli, char* args, char* result);
int32_t doBatchRemove(tCliCB* cli, char* args, char* result);
int32_t doBatchRename(tCliCB* cli, char* args, char* result);
int32_t doCopy(tCliCB* cli, char* args, char* result);
int32_t doSnapshot(tCliCB* cli, char* args, char* result);
int32_t doDirectory(tCliCB* cli, char* args, char* result);
int32_t doPeek(tCliCB* cli, char* args, char* result);
int32_t doPurge(tCliCB* cli, char* args, char* result);
int32_t doNew(tCliCB* cli, char* args, char* result);
int32_t doList(tCliCB* cli, char* args, char* result);
int32_t doSaveAs(tCliCB* cli, char* args, char* result);
int32_t doSetOU(tCliCB* cli, char* args, char* result);
int32_t doPGAdd(tCliCB* cli, char* args, char* result);
int32_t doPGDel(tCliCB* cli, char* args, char* result);
int32_t doGetAdmin(tCliCB* cli, char* args, char* result);
int32_t doSetExportOptions(tCliCB* cli, char* args, char* result);
int32_t doSetExportFilters(tCliCB* cli, char* args, char* result);
int32_t doExport(tCliCB* cli, char* args, char* result);
int32_t doUpload(tCliCB* cli, char* args, char* result);
int32_t doUpdate(tCliCB* cli, char* args, char* result);
int32_t doDiagnoseDir(tCliCB* cli, char* args, char* result);
int32_t doRepairDir(tCliCB* cli, char* args, char* result);
int32_t doChangeAlias(tCliCB* cli, char* args, char* result);
int32_t doAdd(tCliCB* cli, char* args, char* result);
int32_t doAddRemoteName(tCliCB* cli, char* args, char* result);
int32_t doAddRoute(tCliCB* cli, char* args, char* result);
int32_t doSetGatewayFID(tCliCB* cli, char* args, char* result);
int32_t doDel(tCliCB* cli, char* args, char* result);
int32_t doDelCID(tCliCB* cli, char* args, char* result);
int32_t doDelRemName(tCliCB* cli, char* args, char* result);
int32_t doTransStart(tCliCB* cli, char* args, char* result);
int32_t doDelAll(tCliCB* cli, char* args, char* result);
int32_t doPut(tCliCB* cli, char* args, char* result);
int32_t doDelete(tCliCB* cli, char* args, char* result);
int32_t doGet(tCliCB* cli, char* args, char* result);
int32_t doCopyField(tCliCB* cli, char* args, char* result);
int32_t doPutOfLocalData(tCliCB* cli, char* args, char* result);

namespace {

// Depths run from 1 to 31 and each has its own bit in a 32-bit mask, so a deeper block would shift
// past the top bit.
constexpr int32_t kMaxIfDepth = 31;

// Compares without regard to case, for ASCII letters only. The loop stops at the shorter word's
// end, and the last test then tells "IF" from "IFX": equal only when both ended together.
bool SameWord(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return *a == *b;
}

// Ends the script with a control-flow message.
void Terminate(tRemAdminCB* cb, const char* why) {
  // The message goes out before ExitExec, while the run is still in progress.
  BatchPrintf(cb, "Script Terminated: %s\r", why);
  ExitExec(cb);
}

// Leaves the current pass of a file run, keeping the restart for the runner.
void EndPass(tRemAdminCB* cb) {
  tCliCB* cli = cb->cli;
  // An execSP below zero means that nothing is being run. The top slot is cleared before the index
  // drops, so no stale pointer stays above the top of the stack.
  if (cli != nullptr && cli->execSP >= 0) {
    cli->execStack[cli->execSP] = nullptr;
    --cli->execSP;
  }
}

// The bytes of a part of the script document, or null.
const uint8_t* ScriptPart(tRemAdminCB* cb, int16_t part, int32_t* length) {
  *length = 0;
  if (cb->script == nullptr || cb->script->ofr == nullptr) return nullptr;
  // The record is brought into memory before its header and bytes are read. The pointer returned
  // lies inside that record, so callers borrow it and copy out what they keep.
  if (GetIntoSM(cb->script) != 0) return nullptr;
  _OFR* record = cb->script->ofr;
  const tDocHeader* header = record->Doc();
  if (header == nullptr) return nullptr;
  const int64_t at = DocOffset(*header, part, 0);
  const int64_t size = DocPartLength(*header, part);
  const uint8_t* bytes = smBytes(&record->data);
  // Offset and length come from the document's own header, so they are held against the real
  // record length; the 64-bit sums cannot wrap. The caller's length stays 0 on each failing path.
  if (bytes == nullptr || at < 0 || size < 0 || at + size > record->data.length) return nullptr;
  *length = int32_t(size);
  return bytes + at;
}

// A field value as text: strings and texts as they are, 16- and 32-bit numbers in decimal.
void FieldText(const uint8_t* value, uint32_t length, char* out, int32_t max) {
  // The buffer needs max + 1 bytes. A value too short for its type word, or of a type not handled
  // below, leaves an empty string and no error.
  out[0] = '\0';
  if (length < 2 || max <= 0) return;
  // The value starts with a two-byte type, high byte first; the data follows it.
  const uint16_t type = uint16_t(value[0] << 8 | value[1]);
  const uint8_t* data = value + 2;
  const uint32_t size = length - 2;
  if (type == kFVString || type == kFVText107) {
    // The text carries its own length byte, which is cut to the bytes really present and then to
    // max. With size 4 and a length byte of 9, n becomes 3.
    uint32_t n = size > 0 ? data[0] : 0;
    if (n > size - (size > 0 ? 1 : 0)) n = size > 0 ? size - 1 : 0;
    if (n > uint32_t(max)) n = uint32_t(max);
    std::memcpy(out, data + 1, n);
    out[n] = '\0';
  } else if ((type == kFVCheckBox || type == kFVShort) && size >= 2) {
    // The cast to 16 bits restores the sign: the bytes FF FE print as -2, not 65534.
    ZQsnprintf(out, max + 1, "%d", int(int16_t(data[0] << 8 | data[1])));
  } else if (type == kFVLong && size >= 4) {
    const int32_t number =
        int32_t(uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3]);
    ZQsnprintf(out, max + 1, "%ld", long(number));
  }
}

// Reads the leading decimal digits and ignores the rest: "12abc" gives 12, and text without a
// leading number gives 0. Callers cannot tell that 0 from a real one.
int32_t ToNumber(const char* text) { return int32_t(std::strtol(text, nullptr, 10)); }

// The next word as a choice of the list (a leading part selects): its index, or -1 for a
// missing word or one that names no choice (no parameter error is marked).
int32_t ReadChoice(tRemAdminCB* cb, char** cursor, const char* choices) {
  char word[64];
  ParseStr(cb->cli, nullptr, cursor, word, "", 63);
  char chosen[256];
  int32_t length = 0, index = -1;
  // The cursor has already moved past the word here, so a caller that gets -1 cannot read the same
  // word again as something else.
  if (word[0] == '\0' || !CheckEnums(word, NumEnums(choices), choices, chosen, &length, &index))
    return -1;
  return index;
}

int32_t doEndScript(tCliCB* cli, char*, char*) {
  tRemAdminCB* cb = RemCB(cli);
  if (BatchCommandStart(cb)) ExitExec(cb);
  return 0;
}

// Decides whether the script runs once more. repeatCount is the zero-based number of the current
// pass: the first REPEAT raises it from 0 to 1 and looks for occurrence 1. If that exists the
// script restarts with the count at 1; if not, the count goes back to 0 and the lines after the
// loop run.
int32_t doLogicalRepeat(tCliCB* cli, char* args, char*) {
  tRemAdminCB* cb = RemCB(cli);
  (void)BatchCommandStart(cb);
  SetLastActivity(14, "REPEAT");
  // One REPEAT is allowed per pass. The flag is lowered again only when a new pass is granted, so
  // a second REPEAT after a finished loop also ends the script.
  if (cb->repeatSeen != 0) {
    Terminate(cb, "Multiple REPEAT commands.");
    return 0;
  }
  cb->repeatSeen = 1;
  // The count is raised before the lookup because the lookup must ask for the next pass's value,
  // not the current one.
  if (++cb->repeatCount > kRepeatLimit) {
    Terminate(cb, "Maximum REPEATs exceeded.");
    return 0;
  }
  char* cursor = args;
  const int32_t index = ReadChoice(cb, &cursor, "Field FormField NextItem");
  if (index < 0) {
    Terminate(cb, "Invalid REPEAT parameter.");
    return 0;
  }
  bool found = false;
  if (index == 0) {
    int32_t ignored = 0;
    const int32_t field = RemParseFieldID(cb, &cursor, &ignored, 0);
    // The lookup empties its buffer before it searches, so it works on a local one; passing
    // cb->repeatValue directly would lose the last value when the loop ends. An occurrence written
    // after the field number is ignored, since the pass number chooses it.
    char value[kRepeatValueSize];
    found = GetLocalFieldData(cb, field, cb->repeatCount, value, kRepeatValueSize - 1) == 0;
    // The last value found stays for the lines after the loop.
    if (found) std::memcpy(cb->repeatValue, value, sizeof value);
  } else if (index == 1) {
    char value[kRepeatValueSize];
    // The flag is up only during this one call and is lowered whether or not a value was found.
    cb->repeatFormField = 1;
    found = GetSingleFormFieldData(cb, &cursor, value, kRepeatValueSize - 1) == 0;
    cb->repeatFormField = 0;
    if (found) std::memcpy(cb->repeatValue, value, sizeof value);
  } else if (index == 2) {
    // NextItem has no value to run out of, so this branch asks for another pass each time, up to
    // the repeat limit.
    found = true;
  }
  if (found) {
    // The next pass reads the script from its first line, so the block state must be as at the
    // start. A repeatSeen left at 1 would stop that pass at its own REPEAT. Variables are not
    // touched and keep their values.
    cb->restart = 1;
    cb->repeatSeen = 0;
    cb->ifDepth = 0;
    cb->blockMask = 0;
    cb->skip = 0;
    EndPass(cb);
  } else {
    // Takes back the early increment, so that the lines after the loop see the number of the pass
    // they are in.
    --cb->repeatCount;
    cb->restart = 0;
  }
  return 0;
}

// Tests the bits below the given depth only, leaving out the block's own bit. At depth 3 the
// filter is binary 111, which covers depths 1 and 2; bit 0 is not used, as depths start at 1.
bool EnclosingSkips(const tRemAdminCB* cb, int32_t depth) {
  return (cb->blockMask & ((1u << depth) - 1u)) != 0;
}

// Tells LogicFlow which of the three lines it is handling, since they share the depth checks and
// the mask.
enum tFlow { kFlowIf, kFlowElse, kFlowEnd };

// The block state of IF, ELSE and ENDIF: bit n of the mask is set while the block at depth n
// skips; these lines run also while lines are skipped.
int32_t LogicFlow(tCliCB* cli, tFlow kind, char* args) {
  // Example: a false IF at depth 1 sets skip and mask 10 (binary). An IF inside it goes to depth 2
  // with mask 110, unevaluated; its ELSE stays skipped, and its ENDIF returns the mask to 10 with
  // skip still set. The outer ELSE finds no enclosing skip, flips skip to 0 and clears the mask.
  tRemAdminCB* cb = RemCB(cli);
  (void)BatchCommandStart(cb);
  if (kind == kFlowIf && cb->ifDepth >= kMaxIfDepth) {
    Terminate(cb, "Too many nested IF commands.");
    return 0;
  }
  if (kind != kFlowIf && cb->ifDepth == 0) {
    Terminate(cb, "Missing IF command.");
    return 0;
  }
  // An IF opens a new depth before its bit is set; ELSE and ENDIF work on the depth already open.
  const int32_t depth = kind == kFlowIf ? ++cb->ifDepth : cb->ifDepth;
  const bool enclosing = EnclosingSkips(cb, depth);
  if (kind == kFlowEnd) {
    // The closed block's bit must be cleared, or the next IF at this depth would leave it behind
    // for blocks nested inside. Skipping then goes on only if an outer block asks for it.
    cb->blockMask &= ~(1u << depth);
    cb->skip = enclosing ? 1 : 0;
    --cb->ifDepth;
    return 0;
  }
  if (enclosing) {
    cb->skip = 1;  // an IF inside a skipped block is not evaluated
  } else if (kind == kFlowIf) {
    cb->skip = EvalExpression(cb, args) ? 0 : 1;
  } else {
    // With no enclosing block skipping, skip holds this block's own state, because an inner ENDIF
    // has already restored it. ELSE can therefore simply flip it.
    cb->skip = !cb->skip;
  }
  if (cb->skip) {
    cb->blockMask |= 1u << depth;
  } else {
    cb->blockMask &= ~(1u << depth);
  }
  return 0;
}

int32_t doLogicalIf(tCliCB* cli, char* args, char*) { return LogicFlow(cli, kFlowIf, args); }
int32_t doLogicalElse(tCliCB* cli, char* args, char*) { return LogicFlow(cli, kFlowElse, args); }
int32_t doLogicalEnd(tCliCB* cli, char* args, char*) { return LogicFlow(cli, kFlowEnd, args); }

// Declares variables: a type word, then names up to the end of the line. When memory runs out, the
// names already added stay declared.
int32_t doAllocateVariables(tCliCB* cli, char* args, char*) {
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  SetLastActivity(14, "STATIC");
  char* cursor = args;
  const int32_t index = ReadChoice(cb, &cursor, "Number String");
  int32_t error = 0;
  if (index < 0) {
    error = kBatchBadLine;
  } else {
    for (;;) {
      char name[kVarNameMax + 1];
      ParseStr(cli, nullptr, &cursor, name, "", kVarNameMax);
      if (name[0] == '\0') break;
      // A known name is passed over with its type and value unchanged. STATIC is read again on
      // each pass of a REPEAT, so this is what lets a counter carry on from pass to pass.
      if (FindLocalVariable(cb, name) != nullptr) continue;
      void* block = ZQNewPtr(sizeof(tBAVariable));
      if (block == nullptr) {
        error = kBatchNoMemory;
        break;
      }
      // The block comes from ZQNewPtr and the object is built inside it, so it must be released as
      // FreeLocalVariables does, by destructor and ZQDisposePtr, not by delete.
      tBAVariable* variable = new (block) tBAVariable;
      std::strcpy(variable->name, name);
      variable->type = index == 0 ? kVarNumber : kVarString;
      tBAVariable** end = &cb->variables;
      while (*end != nullptr) end = &(*end)->next;
      *end = variable;
    }
  }
  if (error != 0) BatchPrintf(cb, "Allocate: Error %d allocating variables\r", int(error));
  return error;
}

// Assignment works in 32-bit numbers only; a string variable receives the result as decimal text.
void StoreVariable(tBAVariable* variable, int32_t total) {
  if (variable->type == kVarNumber) {
    variable->number = total;
  } else {
    ZQsnprintf(variable->text, kVarTextMax + 1, "%ld", long(total));
  }
}

// Gives one operand as a number. Field and FormField read their further words from the caller's
// cursor, so the next token there is the operator. Any other word is tried as a variable and then
// as a literal; a failed field lookup counts as 0.
int32_t OperandValue(tRemAdminCB* cb, const char* word, char** cursor) {
  if (SameWord(word, "Field")) {
    int32_t index = 0;
    const int32_t field = RemParseFieldID(cb, cursor, &index, 0);
    char text[kRepeatValueSize];
    if (GetLocalFieldData(cb, field, index, text, kRepeatValueSize - 1) != 0) return 0;
    return ToNumber(text);
  }
  if (SameWord(word, "FormField")) {
    char text[kRepeatValueSize];
    if (GetSingleFormFieldData(cb, cursor, text, kRepeatValueSize - 1) != 0) return 0;
    return ToNumber(text);
  }
  char text[kVarTextMax + 1];
  if (GetLocalVariable(cb, word, text, kVarTextMax) == 0) return ToNumber(text);
  return ToNumber(word);
}

int32_t doWrite(tCliCB* cli, char* args, char*) {
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  char* cursor = args;
  uint32_t plus = 0, minus = 0;
  (void)RemParseOptions(&cursor, &plus, &minus, 0);
  while (*cursor == ' ' || *cursor == '\t') ++cursor;
  SetLastActivity(5, cursor);
  // Without +C the text goes to BatchPrintf; with +C it goes to Report if +T is also given,
  // otherwise to ZQprintf. The text is passed as an argument to "%s", so a percent sign in it is
  // not taken as a format.
  if (!RequestedOptions("+C", plus, minus)) {
    BatchPrintf(cb, "%s\r", cursor);
  } else if (RequestedOptions("+T", plus, minus)) {
    Report("%s", cursor);
  } else {
    ZQprintf("%s\n", cursor);
  }
  return 0;
}

// VARIABLESUBSTITUTION: the value of one "#" reference, as one quoted token.
int32_t doGetLocalData(tCliCB* cli, char* args, char* result) {
  tRemAdminCB* cb = RemCB(cli);
  char* cursor = args;
  int32_t index = 0;
  const int32_t field = RemParseFieldID(cb, &cursor, &index, 0);
  uint32_t plus = 0, minus = 0;
  // Options may follow the reference in braces. The closing brace is overwritten with a NUL so
  // that the option parser sees only what is between them.
  char* brace = std::strchr(cursor, '{');
  if (brace != nullptr) {
    char* close = std::strchr(brace, '}');
    if (close != nullptr) *close = '\0';
    char* groups = brace + 1;
    (void)RemParseOptions(&groups, &plus, &minus, 0);
  }
  // A negative occurrence, such as the -1 of "1000.-1", means the one that belongs to the current
  // pass.
  if (index < 0) index = cb->repeatCount;
  char value[kRepeatValueSize + 1] = {};
  int32_t error = 0;
  // Numbers from 1000 up are fields of the script document; below that only 7 (an attachment's
  // name) and 8 (the sender) are answered, and others are refused.
  if (field >= 1000) {
    error = GetLocalFieldData(cb, field, index, value, kRepeatValueSize);
    const size_t length = std::strlen(value);
    // One surrounding pair of quotes is dropped, because QuoteToken adds its own. For a stored
    // "abc" with its quotes the length is 5: three characters move down and the NUL goes to
    // position 3.
    if (error == 0 && length >= 2 && value[0] == '"' && value[length - 1] == '"') {
      std::memmove(value, value + 1, length - 2);
      value[length - 2] = '\0';
    }
  } else if (field == 7) {
    int32_t length = 0;
    const uint8_t* records = ScriptPart(cb, kPartAtt, &length);
    // Only whole records count, and the index is zero-based: a part with three attachments answers
    // 0 to 2.
    if (records == nullptr || index >= length / int32_t(kAttachmentSize)) {
      error = kBatchNotFound;
    } else {
      tAttachment attachment;
      std::memcpy(attachment.bytes, records + size_t(index) * kAttachmentSize, kAttachmentSize);
      // The name starts with its length byte. The copy is cut to kRepeatValueSize, and value has
      // one more byte for the NUL.
      const uint8_t* name = attachment.Name();
      const size_t n = name[0] < kRepeatValueSize ? name[0] : kRepeatValueSize;
      std::memcpy(value, name + 1, n);
      value[n] = '\0';
    }
  } else if (field == 8) {
    if (RequestedOptions("+C", plus, minus)) {
      ZQsnprintf(value, sizeof value, "%ld", long(cb->sender.ClientID()));
    } else {
      const uint8_t* name = cb->sender.DisplayName();
      const size_t n = name[0] < 39 ? name[0] : 39;
      std::memcpy(value, name + 1, n);
      value[n] = '\0';
    }
  } else {
    error = kBatchRefused;
  }
  // On failure nothing is written to result here; the caller has only the error code to go by.
  if (error != 0) {
    BatchPrintf(cb, "Field Substitution: Error %d retrieving Field ID %d.\r", int(error),
                int(field));
    return error;
  }
  QuoteToken(value, result, kCliResultSize);
  return 0;
}

// VARIABLESUBSTITUTION is not in the command table; it is registered here, when the script runs
// this line.
int32_t doInitGetLocalData(tCliCB* cli, char*, char*) {
  if (!BatchCommandStart(RemCB(cli))) return 0;
  SetLastActivity(14, "ENABLEFIELDSUBSTITUTION");
  AddStdCmd(cli, "VARIABLESUBSTITUTION", doGetLocalData, "", kCliClassBatch);
  return 0;
}

// One command: its name, the lowest run level that gets it, and its handler.
struct tBatchCommand {
  const char* name;
  int32_t level;
  tCliHandler handler;
};

// The commands this server has, by level; a command of a level above the run's is not
// registered, so that its line is an invalid line.
const tBatchCommand kCommands[] = {
    {"WRITE", kLevelAdmin, doWrite},
    {"REPLY", kLevelAdmin, doReply},
    {"LINK", kLevelAdmin, doLink},
    {"ENABLEFIELDSUBSTITUTION", kLevelAdmin, doInitGetLocalData},
    {"STATIC", kLevelScript, doAllocateVariables},
    {"REPEAT", kLevelScript, doLogicalRepeat},
    {"IF", kLevelScript, doLogicalIf},
    {"ELSE", kLevelScript, doLogicalElse},
    {"ENDIF", kLevelScript, doLogicalEnd},
    {"ENDSCRIPT", kLevelScript, doEndScript},
    {"PATHTOFID", kLevelFull, doPathToFID},
    // Server control and maintenance.
    {"PATHCHAR", kLevelAdmin, doPathChar},
    {"SETBASEPATH", kLevelAdmin, doSetBasePath},
    {"SETRELATIVE", kLevelAdmin, doSetRelative},
    {"FEEDBACK", kLevelAdmin, doFeedback},
    {"COMPILE", kLevelAdmin, doCompile},
    {"HOLD", kLevelAdmin, doHoldServer},
    {"RELEASE", kLevelAdmin, doReleaseServer},
    {"AUDIT", kLevelFull, doAudit},
    // Object and folder commands.
    {"REMOVE", kLevelAdmin, doBatchRemove},
    {"RENAME", kLevelAdmin, doBatchRename},
    {"SNAPSHOT", kLevelAdmin, doSnapshot},
    {"DIR", kLevelAdmin, doDirectory},
    {"PEEK", kLevelAdmin, doPeek},
    {"PURGE", kLevelAdmin, doPurge},
    {"COPY", kLevelScript, doCopy},
    {"NEW", kLevelAdmin, doNew},
    // Listing, reply and export options.
    {"LIST", kLevelAdmin, doList},
    {"SAVEAS", kLevelAdmin, doSaveAs},
    {"SETOU", kLevelAdmin, doSetOU},
    {"PGADD", kLevelAdmin, doPGAdd},
    {"PGDEL", kLevelAdmin, doPGDel},
    {"GETADMIN", kLevelAdmin, doGetAdmin},
    {"SETEXPORTOPTIONS", kLevelScript, doSetExportOptions},
    {"SETEXPORTFILTERS", kLevelScript, doSetExportFilters},
    {"EXPORT", kLevelScript, doExport},
    {"UPLOAD", kLevelAdmin, doUpload},
    {"UPDATE", kLevelAdmin, doUpdate},
    {"DIAGNOSEDIR", kLevelFull, doDiagnoseDir},
    {"REPAIRDIR", kLevelFull, doRepairDir},
    {"CHGALIAS", kLevelAdmin, doChangeAlias},
    {"AN", kLevelGateway, doAddRemoteName},
    {"AR", kLevelGateway, doAddRoute},
    {"DN", kLevelGateway, doDelRemName},
    {"XS", kLevelGateway, doTransStart},
    {"DELALL", kLevelGateway, doDelAll},
    {"ADD", kLevelAdmin, doAdd},
    {"SGW", kLevelAdmin, doSetGatewayFID},
    {"DEL", kLevelAdmin, doDel},
    {"DEC", kLevelAdmin, doDelCID},
    {"PUT", kLevelAdmin, doPut},
    {"DELFLD", kLevelAdmin, doDelete},
    {"GET", kLevelAdmin, doGet},
    {"COPYFLD", kLevelAdmin, doCopyField},
    {"ASSIGN", kLevelScript, doPutOfLocalData},
};

}  // namespace

void RegisterFlowCommands(tCliCB* cli, int32_t level) {
  for (const tBatchCommand& command : kCommands) {
    // Levels compare as numbers, so a run gets the commands of its own level and of those below
    // it.
    if (command.level <= level) AddStdCmd(cli, command.name, command.handler, "", kCliClassBatch);
  }
}

// Writes text as a quoted token of at most size bytes, NUL included, cutting what does not fit.
// With size 8 the limit is 6: "abcdefg" keeps five characters at 1 to 5, the closing quote goes to
// 6 and the NUL to 7. A size below 3 has no room for two quotes and gives an empty string.
void QuoteToken(const char* text, char* out, int32_t size) {
  int32_t o = 0;
  const int32_t limit = size - 2;  // room for the closing quote and the NUL
  if (limit < 1) {
    if (size > 0) out[0] = '\0';
    return;
  }
  out[o++] = '"';
  for (const char* p = text; *p != '\0'; ++p) {
    char escaped = 0;
    switch (*p) {
      case '"': escaped = '"'; break;
      case '\'': escaped = '\''; break;
      case '\\': escaped = '\\'; break;
      case '\r': escaped = 'r'; break;
      case '\n': escaped = 'n'; break;
      case '\t': escaped = 't'; break;
      default: break;
    }
    const int32_t need = escaped != 0 ? 2 : 1;
    // An escape goes in whole or not at all. A lone backslash at the cut would turn the closing
    // quote into part of the text.
    if (o + need > limit) break;
    if (escaped != 0) {
      out[o++] = '\\';
      out[o++] = escaped;
    } else {
      // Other control characters would end or split the line: they become blanks.
      out[o++] = (static_cast<unsigned char>(*p) < 0x20) ? ' ' : *p;
    }
  }
  out[o++] = '"';
  out[o] = '\0';
}

// Names match without regard to case. The pointer belongs to the run's list and is good until
// FreeLocalVariables.
tBAVariable* FindLocalVariable(tRemAdminCB* cb, const char* name) {
  for (tBAVariable* v = cb->variables; v != nullptr; v = v->next) {
    if (SameWord(v->name, name)) return v;
  }
  return nullptr;
}

// The buffer needs max + 1 bytes. For an unknown name it is left untouched and an error comes
// back, which callers use to treat the word as a literal instead.
int32_t GetLocalVariable(tRemAdminCB* cb, const char* name, char* out, int32_t max) {
  const tBAVariable* v = FindLocalVariable(cb, name);
  if (v == nullptr) return kBatchBadLine;
  if (v->type == kVarNumber) {
    ZQsnprintf(out, max + 1, "%ld", long(v->number));
  } else {
    ZQsnprintf(out, max + 1, "%s", v->text);
  }
  return 0;
}

tBAVariable* FreeLocalVariables(tBAVariable* list) {
  while (list != nullptr) {
    // The link is read first, since the node is gone after the dispose. The list is walked to its
    // end and null is returned, so a caller can store the result as the new, empty head.
    tBAVariable* next = list->next;
    list->~tBAVariable();
    void* block = list;
    ZQDisposePtr(&block);
    list = next;
  }
  return nullptr;
}

// Fetches one occurrence of a field from the script document's form part as text, into max + 1
// bytes. The buffer is emptied first, so a failed call leaves no old text in it.
int32_t GetLocalFieldData(tRemAdminCB* cb, int32_t field, int32_t index, char* out, int32_t max) {
  out[0] = '\0';
  if (index < 0) index = cb->repeatCount;
  // FindRec takes a 16-bit number; without this check 65537 would be cut to 1 and find another
  // field.
  if (field <= 0 || field > 0xFFFF) return kBatchRefused;
  int32_t length = 0;
  const uint8_t* run = ScriptPart(cb, kPartForm, &length);
  if (run == nullptr) return kBatchRefused;
  tURecHeader header;
  int32_t headerLength = 0;
  const uint8_t* start = nullptr;
  const int error =
      FindRec(run, uint16_t(field), index, length, &header, &headerLength, &start);
  if (error != 0) return error;
  // The record's length includes the type word, which FieldText takes off itself.
  FieldText(start + headerLength, GetURecLen(header), out, max);
  return 0;
}

// Reads "field.occurrence": "1000.2" gives field 1000 and index 2, "1000" alone gives the default
// index. A missing word gives field 0, which GetLocalFieldData refuses.
int32_t RemParseFieldID(tRemAdminCB* cb, char** cursor, int32_t* index, int32_t def) {
  char word[51];
  ParseStr(cb->cli, nullptr, cursor, word, "", 50);
  *index = def;
  char* point = std::strrchr(word, '.');
  if (point != nullptr) {
    *point = '\0';
    // Negative values below -1 become -1, the one value that stands for the current pass.
    const int32_t value = ToNumber(point + 1);
    *index = value < -1 ? -1 : value;
  }
  return ToNumber(word);
}

// Evaluates an IF condition to 1 or 0. Errors in it also give 0, so the block is skipped rather
// than the script stopped.
int32_t EvalExpression(tRemAdminCB* cb, char* args) {
  char* cursor = args;
  char word[kVarTextMax + 1];
  static const char kLeft[] = "Object Repeat Field FormField";
  const int32_t kind = RemParseComboEnum(cb, &cursor, kLeft, word, kVarTextMax);
  char left[kRepeatValueSize + 1] = {};
  bool fetched = true;
  if (kind == 0) {
    tOCB* object = nullptr;
    // Existence is tested by opening the object, so a failure to open for whatever reason counts
    // as missing. The object is closed at once, and closed even if the call failed but left one
    // behind.
    const bool opened = OpenObjDesc(cb, &cursor, &object, kDescLinked | kDescNoDirectory,
                                    nullptr) == 0;
    if (object != nullptr) (void)CloseObj(object, kCloseListNone);
    char last[32];
    ParseStr(cb->cli, nullptr, &cursor, last, "", 31);
    if (SameWord(last, "Exists")) return opened ? 1 : 0;
    if (SameWord(last, "Missing")) return opened ? 0 : 1;
    return 0;
  } else if (kind == 1) {
    // Scripts count passes from 1 while repeatCount starts at 0, hence the added 1.
    ZQsnprintf(left, sizeof left, "%ld", long(cb->repeatCount + 1));
  } else if (kind == 2) {
    int32_t index = 0;
    const int32_t field = RemParseFieldID(cb, &cursor, &index, 0);
    fetched = GetLocalFieldData(cb, field, index, left, kRepeatValueSize) == 0;
  } else if (kind == 3) {
    fetched = GetSingleFormFieldData(cb, &cursor, left, kRepeatValueSize) == 0;
  } else if (GetLocalVariable(cb, word, left, kRepeatValueSize) != 0) {
    // A word that names no variable stands for itself, which is how literals are written.
    ZQsnprintf(left, sizeof left, "%s", word);
  }
  // The position in this list is the operator number used below: 0 to 5 compare numbers, 8 and 9
  // ask only whether the left side has a value.
  const int32_t index = ReadChoice(cb, &cursor, "< <= == != >= > Equals !Equals Exists Missing");
  if (index < 0) {
    BatchPrintf(cb, "Error: Invalid data comparison.\r");
    return 0;
  }
  if (index == 8) return fetched ? 1 : 0;
  if (index == 9) return fetched ? 0 : 1;
  // Without a left value the remaining comparisons are false, the negated ones included: != on a
  // missing field does not hold.
  if (!fetched) return 0;
  char rightWord[kVarTextMax + 1];
  static const char kRight[] = "Repeat Field FormField";
  const int32_t rightKind = RemParseComboEnum(cb, &cursor, kRight, rightWord, kVarTextMax);
  if (index == 6 || index == 7) {
    const bool same = SameWord(rightWord, cb->repeatValue);
    return (index == 6) == same ? 1 : 0;
  }
  char right[kRepeatValueSize + 1] = {};
  if (rightKind == 0) {
    ZQsnprintf(right, sizeof right, "%ld", long(cb->repeatCount + 1));
  } else if (rightKind == 1) {
    int32_t rightIndex = 0;
    const int32_t field = RemParseFieldID(cb, &cursor, &rightIndex, 0);
    if (GetLocalFieldData(cb, field, rightIndex, right, kRepeatValueSize) != 0) return 0;
  } else if (rightKind == 2) {
    if (GetSingleFormFieldData(cb, &cursor, right, kRepeatValueSize) != 0) return 0;
  } else if (GetLocalVariable(cb, rightWord, right, kRepeatValueSize) != 0) {
    ZQsnprintf(right, sizeof right, "%s", rightWord);
  }
  // The comparison is between numbers, not texts: "007" == "7" holds, and two words without digits
  // are both 0 and so equal.
  const int32_t a = ToNumber(left), b = ToNumber(right);
  switch (index) {
    case 0: return a < b;
    case 1: return a <= b;
    case 2: return a == b;
    case 3: return a != b;
    case 4: return a >= b;
    default: return a > b;
  }
}

int32_t doLocalAssignment(tCliCB* cli, char* line, char* result) {
  tRemAdminCB* cb = RemCB(cli);
  // Tokens are taken from a copy, so that doBadCmd can be given the line as it was written.
  char work[kCliWorkSize];
  std::strncpy(work, line, sizeof work - 1);
  work[sizeof work - 1] = '\0';
  char* cursor = work;
  const char* name = nexttoken(&cursor, 0);
  tBAVariable* variable = name[0] != '\0' ? FindLocalVariable(cb, name) : nullptr;
  if (variable == nullptr) return doBadCmd(cli, line, result);
  const char* op = nexttoken(&cursor, 0);
  if (!SameWord(op, "=") && !SameWord(op, "Equals")) return kBatchBadLine;
  // Looks at the first word ahead on a second copy, leaving the cursor where it is for the loop.
  // The rest of work always fits, as both buffers have the same size.
  char firstWord[kCliWorkSize];
  std::strcpy(firstWord, cursor);
  char* peek = firstWord;
  const char* first = nexttoken(&peek, 0);
  if (SameWord(first, "Repeat")) {
    StoreVariable(variable, cb->repeatCount + 1);
    return 0;
  }
  int32_t total = 0;
  // Starting from 0 with a pending plus makes the first operand the running total. Operators then
  // apply strictly from left to right without precedence: 2 + 3 * 4 goes 2, 5, 20. An empty right
  // side stores 0.
  char pending = '+';
  for (;;) {
    const char* word = nexttoken(&cursor, 0);
    if (word[0] == '\0') break;
    char operand[kVarTextMax + 1];
    std::strncpy(operand, word, kVarTextMax);
    operand[kVarTextMax] = '\0';
    const int32_t value = OperandValue(cb, operand, &cursor);
    // Wrapping arithmetic, as 32-bit numbers do.
    switch (pending) {
      case '+': total = int32_t(uint32_t(total) + uint32_t(value)); break;
      case '-': total = int32_t(uint32_t(total) - uint32_t(value)); break;
      case '*': total = int32_t(uint32_t(total) * uint32_t(value)); break;
      case '/':
        // Division by zero gives 0, and so does the lowest number divided by -1, whose result does
        // not fit in 32 bits. Otherwise the result is cut toward zero: -7 / 2 is -3.
        total = value == 0 || (value == -1 && total == INT32_MIN) ? 0 : total / value;
        break;
      default: break;
    }
    const char* next = nexttoken(&cursor, 0);
    if (next[0] == '\0') break;
    // Only a single-character operator counts. Any other word sets pending to 0, and the operand
    // after it is read but leaves the total as it is: 5 x 3 + 2 gives 7.
    pending = (next[1] == '\0' && std::strchr("+-*/", next[0]) != nullptr) ? next[0] : 0;
  }
  StoreVariable(variable, total);
  return 0;
}
