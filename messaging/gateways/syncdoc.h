// The synchronisation documents: the directory document ("Dir Sync", object type 33) and the
// site document ("Site Sync", type 34) that peers of other sites download from the two sync
// conferences and run as batch scripts. Their body is never stored: it is generated block by
// block while the reader asks for it, one link packet at a time, from a directory cursor or the
// gateway and route tables, with at most one block and one line of text pending.
//
// The directory document begins with "XS <site>", lists the readable entries as AN lines (or the
// line kind the reader wants) and ends with "DELALL remote <site> +t". The site document begins
// with the reading gateway's proof of the shared peer password ("PW #<hex>", see SiteSyncProof:
// the password itself never goes into the document) and "XS <site>", lists an AR line per route
// and ends with "DELALL route <site> +t".
//
// Threads: the reading session's task; the state hangs on its open object.
#pragma once

#include <cstdint>
#include <string>

struct tOCB;
struct tOLink;

// Directory sync kinds.
constexpr int32_t kSyncKindDirectory = 0;
constexpr int32_t kSyncKindAlias = 1;
constexpr int32_t kSyncKindVoice = 2;
constexpr int32_t kSyncKindExtended = 3;
constexpr int32_t kSyncKindDS = 4;

constexpr int32_t kGenNoMemory = 1092;
constexpr int32_t kGenBadKind = 1019;
// The largest block the generator hands out.
constexpr int32_t kGenBlockMax = 1548;

// Gives an opened generated object (type 33 or 34) its header and names: 0 or an error.
int GenOpen(tOCB* object);
// The next body block of at most room bytes into out: its length and whether it is the last.
// 0, 1092, 1019 or a directory error.
int GetNextGenPart(tOCB* object, int32_t room, uint8_t* out, int32_t* length, int32_t* last);
// Frees the generator (ends a running directory walk).
void GenClose(tOCB* object);
// The link of a new generated object of the type (volume 32002, a running folder number,
// "Gen Msg"), and a new such object opened and filled.
void MakeGenMsgLink(tOLink* link, uint16_t type);
int CreateGenMessage(tOCB** object, uint16_t type);

// The proof of the peer password the site document carries in its PW line: "#" and the first
// 16 bytes, in upper-case hexadecimal, of HMAC-SHA-256 keyed with the password's characters over
// "Site Sync " and the sending site's ID in decimal. Empty for an empty password.
std::string SiteSyncProof(const uint8_t* password, int32_t site);

// Installs the generator in the store's and the retrieval's slots.
void InstallSyncDocuments();
