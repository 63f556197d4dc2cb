// Batch administration: scripts of the batch language run by the command interpreter at a
// command level that their source decides, with a reply to the script's sender.
//
// Sources: mail to the batch administration addresses, the files of the server's "Batch" folder
// at start-up, rule actions and single lines from extensions. A run's control block lives on the
// stack of the routine that runs the script; the interpreter finds it as its user pointer.
//
// Levels are cumulative: 0 none (only PW, RUN and comments), 1 gateway, 2 administrator,
// 3 script, 4 full. Level 4 is granted only to the administrator's own mail (sent on this post
// office, not through a gateway) and to the local batch folder. PW raises a run to 2 with the
// remote-administration password, or opens the gateway commands with the peer password of the
// gateway the script came through; an empty secret never matches and the comparison is exact.
//
// Threads: the task thread. Runs share the progress figures and the last activity.
#pragma once

#include <cstdint>
#include <string>

#include "admin/cli/clicb.h"
#include "postoffice/dir/odclient.h"
#include "messaging/notices/msgcb.h"
#include "store/item/itemrecs.h"

struct tOCB;

// Command levels.
constexpr int32_t kLevelNone = 0;
constexpr int32_t kLevelGateway = 1;
constexpr int32_t kLevelAdmin = 2;
constexpr int32_t kLevelScript = 3;
constexpr int32_t kLevelFull = 4;

// Results of the batch commands.
constexpr int32_t kBatchBadLine = 1011;
constexpr int32_t kBatchNoMemory = 1002;
constexpr int32_t kBatchNotFound = 1020;
constexpr int32_t kBatchRefused = 1017;

// Variable types.
constexpr int16_t kVarString = 0;
constexpr int16_t kVarNumber = 14;
constexpr int32_t kVarNameMax = 50;
constexpr int32_t kVarTextMax = 256;
constexpr int32_t kRepeatLimit = 1000;
constexpr int32_t kRepeatValueSize = 300;

struct tBAVariable {
  tBAVariable* next = nullptr;
  char name[kVarNameMax + 1] = {};
  int16_t type = kVarString;
  int32_t number = 0;
  char text[kVarTextMax + 1] = {};
};

// A remembered object: its link, and the container it is an item of.
struct tBMObj {
  tOLink object;
  uint16_t objectSubtype = 0;
  uint16_t hasContainer = 0;
  tOLink container;
  uint16_t containerSubtype = 0;
  int32_t itemIndex = 0;
};

// The control block of one run.
struct tRemAdminCB {
  tQVMsgCB reply;
  tQVMsgCB exportMsg;
  tQVMsgCB* output = nullptr;
  int32_t replyWanted = 0;
  uint16_t scriptCharset = 0;
  int32_t level = kLevelNone;
  char pathSeparator = ':';
  char subjectSeparator = 0;
  char attachBase[21] = "Attach";
  // EXPORT's document filter (SETEXPORTFILTERS): modification bounds (0 none) and thread values.
  uint32_t modifiedFrom = 0;
  uint32_t modifiedTo = 0;
  int32_t threadFirst = 0;
  int32_t threadSecond = 0;
  // EXPORT: the errors found while its script is written, and the number of the next stream
  // attachment (rising for the whole run).
  int32_t exportErrors = 0;
  uint32_t attachCounter = 1;
  int16_t gwVolume = 0;
  int32_t gwFolder = 0;
  int32_t gwValue = 0;
  int32_t dirSync = 0;
  // Set by XS: entries stamped before it were not refreshed by this synchronisation.
  uint32_t syncStart = 0;
  // The organisational units ADD joins a new person to (a group list).
  uint8_t ouList[256] = {};
  // The document whose fields the script works on (its own message or form), or none.
  tOCB* script = nullptr;
  // The script's sender as the run knows it (the administrator for a batch-folder file).
  tNameID sender;
  // 1 when the run reads its lines from a file (EXIT and the ends of a script leave it).
  int32_t hasFile = 0;
  // Control flow.
  int32_t restart = 0;
  int32_t repeatSeen = 0;
  int32_t repeatCount = 0;
  // Set while REPEAT FormField fetches its value: the field's index is the repeat count.
  int32_t repeatFormField = 0;
  int32_t ifDepth = 0;
  uint32_t blockMask = 0;
  int32_t skip = 0;
  char repeatValue[kRepeatValueSize] = {};
  tBAVariable* variables = nullptr;
  // Bookmarks: the base (SETBASEPATH, EXPORT), the relative base, the object NEW made last.
  tBMObj baseMark;
  tBMObj relativeMark;
  tBMObj previousMark;
  // Set once a descriptor opened an object inside a rules folder: it closes with its parents.
  int32_t rules = 0;
  // 1 while the snapshot hold this run started lasts: its own commands do not park for it.
  int32_t holding = 0;
  // The number of the item the last descriptor selected in its container (-1 when none).
  int32_t selectedItem = -1;
  tCliCB* cli = nullptr;
};

// What the batch language takes from the server above it; the server installs its own.
// The home-server gateway's status codes a directory-synchronisation run posts.
inline constexpr int32_t kBatchStatusIdle = 0;
inline constexpr int32_t kBatchStatusGatewaySync = 4;

struct tBatchServices {
  // 1 once the server is ready (commands then yield instead of idling the console).
  int (*serverReady)() = nullptr;
  // Parks the task while a snapshot hold is in force (returns at once when none is).
  void (*holdForBackup)(const char* text) = nullptr;
  // 1 when administration logging is on.
  int (*adminLog)() = nullptr;
  // The administrator's user ID (length-prefixed), or null.
  const uint8_t* (*adminUserID)() = nullptr;
  // Remote administration: 1 when allowed, with its password (length-prefixed, at most 80
  // characters) copied out; 0 when not allowed. Null: never allowed.
  int (*remoteAdmin)(uint8_t* password) = nullptr;
  // 1 when the name (length-prefixed) is the directory-synchronisation conference's.
  int (*isDirSyncConf)(const uint8_t* name) = nullptr;
  // The home-server gateway's status notice of a directory-synchronisation run: 4 when XS starts
  // the gateway's synchronisation, 0 at the run's end.
  void (*sendStatus)(int32_t code) = nullptr;
  // The snapshot hold: its state (0 none, 5 every task held), ticks left before it ends by
  // itself, counting the calling task among those it does not park, starting it (ticks; 1, or 0
  // when one is under way) and ending it. Null: no hold can be had.
  int32_t (*holdState)() = nullptr;
  int32_t (*holdTicksLeft)() = nullptr;
  void (*holdExclude)() = nullptr;
  int (*holdServer)(int32_t ticks) = nullptr;
  int (*releaseHold)() = nullptr;
  // The site name (length-prefixed) of a remote name's site, for LIST. Null: empty.
  void (*remoteSiteName)(const tClientRec& entry, uint8_t* out) = nullptr;
};
void SetBatchServices(const tBatchServices& services);
const tBatchServices& BatchServices();

// ---- The frame ----
// Registers the base commands: the empty line, RUN and PW.
void RemAdmin_pkg(tCliCB* cli);
// Attention mode 2, error reporting on, and the commands of the level and every lower one.
void EnableRemCommands(tCliCB* cli, int32_t level);
// The common start of every batch command: 1 when it is to run, 0 while lines are skipped.
int32_t BatchCommandStart(tRemAdminCB* cb);
// Ends the script (the file it runs from is left; without one: "no exec running").
void ExitExec(tRemAdminCB* cb);
// The rule for lines that are no command.
int32_t doBadCmd(tCliCB* cli, char* line, char* result);
// The run's control block.
tRemAdminCB* RemCB(tCliCB* cli);
// Prepares the interpreter for a run at the level: base commands, the assignment hook, the
// interpreter's own commands at level 4, the level's commands and, when asked, the optional ones.
void PrepareRun(tRemAdminCB* cb, tCliCB* cli, ZQHeap heap, int32_t optional);
// Appends to the run's output message.
void BatchPrintf(tRemAdminCB* cb, const char* format, ...);
// The next token (escapes on) of at most max characters, length-prefixed, translated from the
// script's character set to that of the object's document (or the post office's).
void RemParsePStr(tRemAdminCB* cb, char** cursor, uint8_t* out, int32_t max,
                  tOCB* object = nullptr);
int32_t RemParseEnum(tRemAdminCB* cb, char** cursor, int32_t def, const char* choices);
// RemParsePStr, then backslash n and backslash r become line breaks (at most max characters).
void RemParseEscapedPStr(tRemAdminCB* cb, char** cursor, uint8_t* out, int32_t max,
                         tOCB* object = nullptr);
// Numbers of the whole signed range when min and max are both 0; a missing token gives the
// default and marks the line's parameters incorrect.
int32_t RemParseLong(tRemAdminCB* cb, char** cursor, int32_t def, int32_t min, int32_t max);
int32_t RemParseInt(tRemAdminCB* cb, char** cursor, int32_t def, int32_t min, int32_t max);
// Nonzero while a character other than white space is left.
int32_t TokensRemain(const char* text);
// An exact comparison that takes the same time for any given text of up to 255 characters;
// an empty secret never matches.
int SameSecret(const uint8_t* secret, const uint8_t* given);
// Remote administration allowed (password null), or the password matches its secret.
int CheckRemAdmin(const uint8_t* password);

// The last activity shared by the runs (kind, text of at most 31 characters).
struct tBatchActivity {
  int16_t kind = 0;
  char text[32] = {};
};
extern tBatchActivity gBatchActivity;
void SetLastActivity(int16_t kind, const char* text);

// ---- Options and descriptors ----
// Reads option groups ("+AB -C"); mode 0 at the cursor, mode 1 from the end of the line (cut
// off). Answers the number of letters read.
int32_t RemParseOptions(char** cursor, uint32_t* plus, uint32_t* minus, int32_t mode);
// 1 when the masks hold every option of the text ("+I", "-V").
int32_t RequestedOptions(const char* text, uint32_t plus, uint32_t minus);
// The start of the last argument of the text (trailing white space cut off).
char* LastArg(char* text);
// The index of the choice the next token equals in full (case ignored), else -1; the token is
// left in out (at most max characters).
int32_t RemParseComboEnum(tRemAdminCB* cb, char** cursor, const char* choices, char* out,
                          int32_t max);

// Object descriptor flags.
constexpr int32_t kDescContainer = 1;   // the last name is not opened: its container, item selected
constexpr int32_t kDescLinked = 2;      // the last name is opened with its container as parent
constexpr int32_t kDescNoDirectory = 4; // User, Directory, SysProfile and Client are refused
constexpr int32_t kDescProperties = 8;  // the modifier Properties is allowed
constexpr int32_t kDescBadBookmark = 1015;
constexpr int32_t kDescNotFound = 1081;
constexpr int32_t kDescWrongKind = 1014;

// Reads one object descriptor from the line and opens the object (closed by the caller). 0 or an
// error; *clientID (when given) gets the entry's client ID for User, Directory and Client.
int32_t OpenObjDesc(tRemAdminCB* cb, char** cursor, tOCB** out, int32_t flags, int32_t* clientID);
// Walks a path of item names from the container (opened; it is closed or handed on).
// With flag 1 the selected item's number goes to *selected (when given).
int32_t OpenObjByPath(tRemAdminCB* cb, tOCB* start, const char* path, tOCB** out, int32_t flags,
                      int32_t* selected = nullptr);
void ClearBookMark(tBMObj* mark);
void BookMarkThisItem(tBMObj* mark, tOCB* container, const tItemRec& item, int32_t index);
// Creates the item and object NEW asks for in the container: *index the new item's number.
int32_t BatchCreate(tOCB* container, tItemRec* item, int32_t kind, int32_t useLink,
                    int32_t containerMode, int32_t* index);
// Remembers an open object, and its container and index when it was opened through one.
void BookMarkThisObject(tBMObj* mark, tOCB* object);
int32_t ValidBookMarkedObject(const tBMObj& mark);
int32_t OpenBookMarkedObject(const tBMObj& mark, tOCB** out);

// ---- Object commands and the export folder ----
// Closes the object (when there is one) and clears the pointer.
void BatchClose(tOCB** ocb);
// A stored text made safe inside the quotes of a script line that the batch language reads back:
// line feed and carriage return as backslash n and r, a quote and a backslash with a backslash in
// front, other control characters as blanks, NULs dropped; at most max characters.
std::string ScriptEscaped(const char* text, size_t length, size_t max = 4096);
// While feedback is on: the failed line and its code with the code's text, into the reply.
void BatchError(tRemAdminCB* cb, const char* line, int32_t code);
// A plain file name of the export folder: no separators ("/", "\\", ":"), no "..", no control
// characters, at most 31 characters.
bool ExportFileNameAllowed(const char* name);
// The file of that name in the export folder: written whole (made, then replaced by one rename,
// so a crash leaves the old or the new contents), read, deleted. 1017 for a name refused.
int32_t WriteExportFile(const char* name, const void* data, int32_t size);
int32_t ReadExportFile(const char* name, std::string* out);
int32_t DeleteExportFile(const char* name);
class CFile;
// A new attachment of the document named name holding the bytes in its data fork: 0 and its
// number in *position (when given), or the store's error.
int32_t AttachBytes(tOCB* document, const char* name, const std::string& bytes, int32_t* position);
// Points the file object at the export folder's file of that name (1017 for a name refused).
int32_t PointAtExportFile(const char* name, CFile* file);
class CFile;
// Replaces a byte part of a document (or appends to it with append): 0, 1017 for an object that
// is no document, or the store's error.
int32_t WriteDocPart(tOCB* ocb, int16_t part, const uint8_t* bytes, int32_t length, bool append);
// PUT of the body (part 6) or the history records (part 21) from a source file: an attachment of
// the script's message, or a file of the export folder. The body takes the file's data (appended
// with append), or with streams the parts its records carry (body, style, editor data); the
// history takes each record whose check value is right. 4118 for a source that is no such
// stream, nothing written.
int32_t PutSourceFile(tRemAdminCB* cb, tOCB* target, int16_t part, const char* name,
                      bool exportFolder, bool streams, bool append);
// The same with the source file's bytes given (the document already checked to be one).
int32_t PutSourceBytes(tOCB* target, int16_t part, const std::string& data, bool streams,
                       bool append);
// Reads the whole file the object points at.
int32_t ReadWholeFile(CFile* file, std::string* out);
// The whole stored file of the object, and the data fork of a file object (type 35).
int32_t ReadStoredFile(const tOLink& link, std::string* out);
int32_t ReadFileObjectData(const tOLink& link, std::string* out);
// The run's reply to its sender (suppressed until REPLY or a line's output keeps it), subject
// "Re: ..." of the script's.
void PrepareReplyMessage(tRemAdminCB* cb, tOCB* source, const uint8_t* subject,
                         uint16_t charset, int32_t threadA, int32_t threadB);
// A name as a user types it (or a user ID) looked up in the directory: 0 and the match (none,
// one, several), or the directory's error.
int32_t ResolveBatchName(const char* text, tClientRec* entry, int32_t* match);
// The export message prepared like the reply (to the script's sender).
void PrepareExportMessage(tRemAdminCB* cb);
// The message's only To name becomes the addressee: 0 or the store's error.
int32_t RedirectMessage(tQVMsgCB* message, const tNameID& addressee);
// SNAPSHOT, also run by EXPORT for every folder.
int32_t doSnapshot(tCliCB* cli, char* args, char* result);
// A date written "year/month/day  hour:minute:second" in seconds since 1904 (0 when it is none).
uint32_t RemStringToZQTime(const char* text);
// One form-data value as script text: texts quoted and escaped, numbers in decimal, a 32-bit
// number as a quoted date in date mode 1 or 2 (as RemStringToZQTime reads it), anything else "?".
std::string FieldBufDataToStr(uint16_t type, const uint8_t* data, uint32_t length,
                              int32_t dateMode);

// ---- Control flow and variables ----
tBAVariable* FindLocalVariable(tRemAdminCB* cb, const char* name);
int32_t GetLocalVariable(tRemAdminCB* cb, const char* name, char* out, int32_t max);
tBAVariable* FreeLocalVariables(tBAVariable* list);
// A field of the script document as text; index -1 means the repeat count.
int32_t GetLocalFieldData(tRemAdminCB* cb, int32_t field, int32_t index, char* out, int32_t max);
int32_t RemParseFieldID(tRemAdminCB* cb, char** cursor, int32_t* index, int32_t def);
int32_t EvalExpression(tRemAdminCB* cb, char* args);
int32_t doLocalAssignment(tCliCB* cli, char* line, char* result);
// Writes text as one quoted token: quotes, backslashes, line ends and tabs escaped.
void QuoteToken(const char* text, char* out, int32_t size);
void RegisterFlowCommands(tCliCB* cli, int32_t level);
// GET's printing of fields ("descriptor field ..."); single prints the first field only (the
// value of a FormField operand).
int32_t doGetFlds(tRemAdminCB* cb, char** cursor, bool single);
// A FormField operand: GET of one field on the rest of the line (the cursor left after its
// descriptor and field), its value (unquoted) into out. 0, 1020 when nothing was printed, or
// GET's error.
int32_t GetSingleFormFieldData(tRemAdminCB* cb, char** cursor, char* out, int32_t max);

// ---- Sources ----
// Runs a script text on a prepared run: withFile, EXIT and the ends of a script end it (a message
// or file) and a REPEAT that found a value runs it again; without, only the end of the text ends
// it (a memory form) and a line that leaves the restart set starts it again. The last line's
// result.
int32_t RunScriptText(tRemAdminCB* cb, const char* text, int32_t length, bool withFile);
// The level a message starts at (its sender and gateway recorded in the block), or -1 when it is
// not run at all: another sender's mail while remote administration is off.
int32_t ScriptLevel(tRemAdminCB* cb, tOCB* message);
// Runs an open message (its body) as a script; name goes to the log.
void ProcessRemCommands(tOCB* message, const uint8_t* name);
// Runs a script file of the batch folder (level 4, the administrator as sender).
int32_t ProcessBatchFile(int16_t volume, int32_t folder, const uint8_t* leaf);
// The start-up run of the batch folder.
void ProcessBatchFolder();
int32_t PurgeBatchFolder();
// A rule action's script text, run at level 3 with the triggering message's fields.
int32_t ProcessRuleBAScript(tOCB* message, const char* text);
// A rule action's script kept as a document (an attachment of the rule): its body runs at the
// level its sender gives, never above the script level.
int32_t ProcessRuleBADocument(tOCB* document);
// One line at level 4, its output captured into result (size bytes); the line's result.
int32_t ProcessSingleCommand(const char* line, char* result, int32_t size);
int32_t GetBatchProgress();
// Session batch administration: a session's own block (level 2), freed when the session ends.
int32_t EnableSessionRemAdmin(const void* session, int32_t outputSize);
int32_t SessionRemAdminLine(const void* session, const char* line, char* result, int32_t size);
void CleanUpSessionRemAdmin(const void* session);
int32_t SessionRemAdminCount();

// Progress figures of the running script.
extern int32_t PeekBatchStart, PeekBatchSize, PeekBatchPos, PrevBatchPos;
extern int32_t SubCommandProgress, SubCommandComplete;
extern int32_t gBatchFolderProcessing;
extern int32_t RemAdminLogFeedback;
