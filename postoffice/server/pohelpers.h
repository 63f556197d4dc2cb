// Small routines shared by the whole server: folder ids to native paths and back, relative
// folder paths, server configuration files, the product family name, the letters of access
// rights, name cleaning, bounded printf, random numbers and a console-pumping wait.
//
// Volume arguments: a positive value is a post-office volume id (VolIDtoVRef,
// postoffice/server/voltable.h), zero or a negative value a file-layer volume reference used as it is.
//
// Threads: the task thread, except ZQRandom, SizeInWholeBlocks, PlaceIcon and ACLtoStr (any).
#pragma once

#include <cstdarg>
#include <cstdint>

#include "zqfile/file/ctfile.h"
#include "zqfile/fork/zqloadfile.h"
#include "base/mem/zqtypes.h"

class CFile;
class CResFile;

// ---- Paths and folders ----

// The native path of the folder (and leaf, when not null or empty) as a length-prefixed text cut
// to maxLength (at most 255); empty when the folder is unknown.
void DirIDtoPath(int16_t volume, int32_t folderID, ConstStringPtr leaf, StringPtr out,
                 int16_t maxLength);
// Points file at the leaf in the folder of the registry (vref a file-layer volume reference):
// IByFID while the registry is up (file objects are then folder-ID ones: AllocFile, MakeFileRef),
// else the folder's path from the registry.
int32_t IByFolderID(CFile* file, int16_t vref, int32_t folderID, ConstStringPtr leaf);
// Resolves the length-prefixed relative path ("a:b" or "a\b") below the folder; *folderID
// receives the id of its last folder. With create, missing folders are made. Each ":" prints
// "GetDirID: Colon in component %#s\n" once (and is taken as a separator). 1081 for a folder
// that does not exist, 1002 when no file object can be made, else the file layer's code.
int32_t GetDirID(int16_t volume, int32_t* folderID, ConstStringPtr path, int32_t create);

// True when the post-office folder below the application's root folder has neither
// "master.fid" nor "volume.fid" but has "ConfMap" and "UserDir": an old post office without the
// folder-ID registry (start-up converts it).
bool Is27QVPO();

// ---- Files and text ----

// The server folder (the post office's): set by start-up; LoadServerConfigFile reads from it.
extern int16_t gServerVRef;
extern int32_t gServerDirID;
// The file of that name in the server folder (or a subfolder of it, when subFolder is not null)
// read whole by the file layer's LoadFileIntoPtr (zqfile/fork/zqloadfile.h) with the cap 10000 and
// a NUL after the text; *text null on any error.
int32_t LoadServerConfigFile(const char* subFolder, const char* name, char** text);
// Frees a loaded text (null is fine) and clears the pointer.
void FreeLoadedText(char** text);

// "Orvanta", in a static buffer filled on every call.
const char* KRSName();
// The letters of the set rights bits (A M D C E W I @ d R S F O c v H a), NUL-terminated; out
// holds at least 18 bytes.
void ACLtoStr(uint32_t rights, char* out);
// Characters below 32 become blanks; then StripLeadingTrailingSpace.
void CleanCRName(StringPtr text);
void StripLeadingTrailingSpace(StringPtr text);
// vnsprintf (zqfile/file/ctfile.h) with arguments: at most size - 1 characters into out,
// terminated; answers the full formatted length.
int nsprintf(char* out, int32_t size, const char* format, ...);
// Translates the length-prefixed text in place (line ends untouched) and sets its length byte to
// the translated length; answers it.
int32_t ZQTranslatePStr(StringPtr text, uint16_t fromCharset, uint16_t toCharset);

// ---- Numbers, memory and platform ----

// A point of a client folder view: vertical first.
struct tQVPPoint {
  int16_t v;
  int16_t h;
};
uint32_t SizeInWholeBlocks(uint32_t size, uint32_t block);
void PlaceIcon(int32_t index, tQVPPoint* point, int32_t viewWidth);
// A random number from 0 to n inclusive, from OpenSSL's generator (uniform, no modulo bias).
uint32_t ZQRandom(uint32_t n);
// Pumps the console (the engine's idle callback) until ticks (1/60 s, rough clock) have passed.
void ZQConWait(uint32_t ticks);
// The free physical memory.
uint32_t ZQFreeMem();
// The program's own resource file; QVSInitRezCharset declares its texts Macintosh Roman (10000).
CResFile* GetAppResFile();
void QVSInitRezCharset();
// "ASSERT FAILURE: %s\n" on the console and a traceback.
void Assert(const char* text);
