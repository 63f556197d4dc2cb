// Retrieval of open objects to clients: a client that opens an object is not answered with the
// whole object. The open handler sets the OCB's first part (InitOCBRetrieval) and queues it;
// whenever no request waits, the server's idle pass (engine::DriveRetrievals,
// server/retrieval/retrstream.h) takes the OCB at the head of the session's retrieval queue and
// calls the builders here, each of which sends one piece as an object-data reply and advances
// the retrieval state, in the order of the parts that the idle pass keeps.
//
// The gateway order, mail-list expansion and the local-recipient marks of a gateway retrieval
// are granted only to a session that logged in as a gateway: the open request's gateway bit is
// the client's word, and honoured from anyone else it would show the members of mail lists and
// other recipients' blind copies. A recipient who is not the sender sees only his own Bcc line.
//
// Every builder answers 0 or an error; "done" means nothing more of that part (nothing was sent
// in that call). Threads: the task thread, one piece per call.
#pragma once

#include <cstdint>

#include "store/record/container.h"

struct tOCB;
struct tClientRec;
struct tNameID;
struct tHistory;

// Items a listing pass sends at most (the administrator may change it in the system profile form;
// at least 1).
inline int32_t MaxItemBurst = 7;

// Retrieval parts that are not document parts.
enum tRetrPart : int32_t {
  kRetrNone = 0,
  kRetrListing = 1,
  kRetrEnvelope = 3,
  kRetrSubject = 9,
  kRetrDirList = 10,
  kRetrUserList = 11,
  kRetrFileData = 12,
  kRetrConfGroups = 19,
  kRetrPresence = 23,
  kRetrInvitation = 25,
  kRetrFileInfo = 27,
  kRetrACLEntries = 29,
  kRetrBackLinks = 30,
  kRetrSearchSummary = 31,
  kRetrItemSoftData = 36,
  kRetrBody = 6,           // the body step (the engine's choice among 6, 32 and 42)
  kRetrTransferred = 1000, // the document is marked transferred; the retrieval ends there
};

// Sets the OCB's first part by its object type; with reset also client object ID -1, position 0,
// ascending, no lowest unread (all ones), nothing sent and retrieving.
void InitOCBRetrieval(tOCB* ocb, int32_t reset);
// 1 when the OCB's retrieval is a gateway retrieval: the open request's gateway bit from a
// session that runs a gateway or that a peer's gateway logged in to.
bool GatewayRetrieval(const tOCB* ocb);

[[nodiscard]] int SendEnv(tOCB* ocb);
[[nodiscard]] int SendSubject(tOCB* ocb);
// One run of names of part 4, 5, 14 or 34 from *number; *number receives the next name's number
// and *done 1 when the part has ended (then nothing was sent). A negative *number is 1020.
[[nodiscard]] int SendNames(tOCB* ocb, int16_t part, int32_t* number, int32_t* done);
// The directory field records of a name (at most 400 bytes at destination); the length.
int32_t PackDirNameFields(const tClientRec* record, int32_t group, uint8_t* destination);
// 1 when the folder is the session user's mailbox, 21 when it is the user's calendar, else 0.
int IsSelvoBox(int16_t volume, int32_t dirID);
// Attachment *number of the document (then *number advances), *done 1 past the last one; 1020
// for a negative *number.
[[nodiscard]] int SendAttach(tOCB* ocb, int32_t* number, int32_t* done, int32_t clearPartial);
// One chunk (or one field for older clients) of the form part of formSize bytes.
[[nodiscard]] int SendFormRec(tOCB* ocb, int32_t* done, int32_t formSize);
// History record `entry` of the document the OCB shows (the counted records, then those
// appended at the end of the file). 0, 4107 past the last, or the read error.
[[nodiscard]] int ReadHistRec(tOCB* ocb, int32_t entry, tHistory* record);
[[nodiscard]] int SendHistRec(tOCB* ocb, int32_t* done, int32_t deliveryOnly);
[[nodiscard]] int SendChatName(tOCB* ocb, int32_t* done);
[[nodiscard]] int SendPresenceInfo(tOCB* ocb);
void SendTitleName(tOCB* ocb);

// The 14-byte name header of a packed name record, and its packing: the header word as held in
// memory; with bit 8 the words at 2 and 4 as held, the client ID and the field-record length
// big-endian and the word at 12 as held; the display text (length byte and characters); with
// bit 8 and a length above 0 the field records. Answers the position after the record.
struct tNameHeader {
  uint16_t word0 = 0;
  uint16_t word2 = 0;
  uint16_t word4 = 0;
  uint32_t cid = 0;
  uint16_t fieldLength = 0;
  uint16_t word12 = 0;
};
inline constexpr uint16_t kNameHdrIdentity = 0x0100;
inline constexpr uint16_t kNameHdrLocal = 0x4000;
inline constexpr uint16_t kNameHdrExtended = 0x8000;
uint8_t* PackNameRecord(const tNameHeader& header, const uint8_t* text, const uint8_t* fields,
                        uint8_t* destination);
