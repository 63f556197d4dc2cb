// Form processing: whole templates over whole runs of field records. Reading every field of an
// object's stored form into structures, writing structures into an open object's form data,
// packing structures into byte buffers (whole or piecewise) and object-data replies, unpacking
// buffers into structures, single-field reads, single-record copies, and the decoding of a run
// of records that arrives in pieces.
//
// Every count and length read from a form buffer, a stored form or a record stream is checked
// against the bytes that hold it: a record that runs past them is reported and never read past.
//
// Threads: the task thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "store/record/container.h"
#include "store/record/formdata.h"

struct tOCB;

// The largest piece of a value read at a time: the type word and 400 data bytes.
inline constexpr uint32_t kFieldPieceMax = kFieldBufData + 2;
// Room for one object-data reply packed from a structure.
inline constexpr int32_t kObjDataReplyRoom = 512;
// The part code of an object-data reply that carries form data.
inline constexpr int32_t kPartCodeFormData = 20;

// One record as ReadFieldRecord reads it: its header's parts and a piece of its value (the
// value type in host order, the data as stored).
struct tFieldRecord {
  uint32_t headerLength = 0;  // 4 or 12
  uint16_t fieldID = 0;
  uint32_t index = 0;
  uint32_t valueLength = 0;   // the whole value's length, type word included
  tFieldBuf value;
};

// The state of a piecewise packing.
struct tFBCB {
  const void* structure = nullptr;
  const tFieldList* row = nullptr;  // the row to continue with; null when finished
};

// What SendProgress sends: a length-prefixed text and a percentage (below 0: none).
struct tProgressFields {
  uint8_t text[82]{};
  int16_t percent = -1;
};

// A counted text made by FormGetText (ZQNewPtr): a 32-bit count, then the characters.
using tFTITextPtr = uint8_t*;

// The Form part of an object: where its records start in the object's variable data and how
// many bytes they take (a document's Form part, a container's forms data). 0, or 1014 for a
// type without form data.
int FormSpan(tOCB* ocb, int32_t* start, int32_t* length);

// Loads a document's variable data (a container's forms data) into its open-file record's data
// buffer when they are not there yet, the OCB becoming their editor. 0, 1014 (neither a document
// nor a container), 1002 or a read error.
int LoadObjData(tOCB* ocb);
// Puts the value (type word included) as the record (field ID, index) of the OCB's Form part in
// memory (loaded first), replacing the record's value or adding the record, and keeps the form
// length. 0 or a load or buffer error.
int PutFormRec(tOCB* ocb, uint16_t fieldID, int32_t index, const void* value, int32_t length);
// The value (type word included) of the record (field ID, index) of the OCB's Form part in
// memory (loaded first). 0, 1081 when there is none, or a load or buffer error.
int GetFormRec(tOCB* ocb, uint16_t fieldID, int32_t index, std::vector<uint8_t>* value);
// Removes the record (field ID, index) of the Form part, keeping the form length. 0, 1081 or an
// error.
int DelFormRec(tOCB* ocb, uint16_t fieldID, int32_t index);
// StructToFormData in mode 1 over the OCB's Form part in memory (loaded first), keeping the form
// length.
int PutFormStruct(tOCB* ocb, const void* structure, const tFieldList* rows, int32_t index);

// Reads the header of the record at `offset` of the Form part, then the next piece of its value
// (at most 402 bytes; later pieces carry the value type again) and adds the piece's size to
// *read. 0, 1007 (a header whose value ends past the 32-bit range) or a read error.
int ReadFieldRecord(tFieldRecord* record, tOCB* ocb, int32_t offset, uint32_t* read);

// Reads every record of the object's Form part, from `start` for `formLength` bytes, into
// structure 1 through template 1, and what template 1 does not take into structure 2 (when
// given). Without an OCB the item's object is opened (its form length from its header) and
// closed again. A form number other than -1 and the document's reads nothing. 0, 1007 for a
// record that runs past the form length, or an open or read error.
int ProcessForm(const tItemRec* item, int32_t formNumber, tOCB* ocb, void* structure1,
                const tFieldList* template1, void* structure2, const tFieldList* template2,
                int32_t formLength, int32_t start);

// The fields of the open object's Form part (its data loaded first) into the structure by the
// template: FormSpan, LoadObjData and ProcessForm. 0 or the first error.
int ReadOpenForm(tOCB* ocb, void* structure, const tFieldList* rows);

// Modes of StructToFormData.
inline constexpr int32_t kFormAppend = 0;
inline constexpr int32_t kFormPut = 1;
inline constexpr int32_t kFormAppendValue = 2;
// Writes the structure's fields into the open object's form data in memory (a document's Form
// part starts at the base offset plus the part's offset). *formLength counts the bytes of
// records in the form data and follows what was written. 0, 1017 (a list row in mode 0), 4125
// (a row kind mode 2 cannot append, or an unknown mode), 1016 (no data in memory) or a buffer
// error.
int StructToFormData(tOCB* ocb, const void* structure, const tFieldList* rows,
                     int32_t* formLength, int32_t mode, int32_t index, int32_t baseOffset);
// Opens the object, loads its data, puts the structure (mode 1), marks it changed, closes.
int UpdateFormData(const tOLink& link, const void* structure, const tFieldList* rows);

// Sends the first row's value (and the second's when the percentage is 0 or more) as object-data
// replies of the OCB's object, part code the row's field ID.
int SendProgress(tOCB* ocb, const tProgressFields& progress, const tFieldList* rows);

// Packs the structure into whole records (a long header for an element index other than 0);
// stops before the first record that does not fit. Adds the bytes written to *total and returns
// the address after them.
uint8_t* StructToFormBuf(uint8_t* buffer, const void* structure, const tFieldList* rows,
                         int32_t* total, int32_t room);
// Piecewise packing with short headers only; a list's element row is written once, from
// element 0.
void StructToFormBufFirst(tFBCB* block, const void* structure, const tFieldList* rows);
// Null when the template is finished (*written bytes were written), else the address after the
// bytes written, more to come.
uint8_t* StructToFormBufNext(tFBCB* block, uint8_t* buffer, int32_t room, int32_t* written);
// The packing step: writes records from *row while they fit in `room` bytes from *buffer,
// advancing both; true when the template is finished. A record larger than the room itself is
// dropped with a console line, so the walk always progresses.
bool StructToFormBufWrite(uint8_t** buffer, int32_t room, const void* structure,
                          const tFieldList** row, int32_t* written);
// One piecewise step from the template's start; adds the bytes to *total.
uint8_t* NewStructToFormBuf(uint8_t* buffer, const void* structure, const tFieldList* rows,
                            int32_t* total, int32_t room);
// Packs the structure (512 bytes of room) and sends it to the current session as an object-data
// reply of part code 20. 0 without a current session, else the send's result.
int StructToObjDataReply(int32_t objectID, int32_t index, int32_t lastPiece,
                         const void* structure, const tFieldList* rows);

// Unpacks a buffer of field records into the structure; damaged data is reported on the console
// and the rest of the buffer ignored.
void FormBufToStruct(const uint8_t* buffer, int32_t length, void* structure,
                     const tFieldList* rows);

// Prints the bytes to the console, 16 a line, in hexadecimal and as characters.
void DumpHex(const void* bytes, int32_t count);

// Single fields of the OCB's own form (its whole Form part).
int FormGetString(tOCB* ocb, uint16_t fieldID, uint8_t* string, int16_t maxChars);
int32_t FormGetNumber(tOCB* ocb, uint16_t fieldID);
// A new counted text of a string field's characters. 0, 1002, 1007 (a value too short to be a
// string), 1081 (absent) or a load error.
int FormGetText(tOCB* ocb, uint16_t fieldID, int32_t index, tFTITextPtr* text);

// Flags of CopyFormRec.
inline constexpr int32_t kCopyAbsentOK = 1;      // an absent record is not an error
inline constexpr int32_t kCopyDropEmpty = 2;     // an empty string is not copied
inline constexpr int32_t kCopyTranslate = 4;     // strings to the post office character set
// Copies the record (field ID, index 0) of the OCB's Form part (in memory) into the buffer after
// *used bytes. 0, 1018 (buffer full, or the record does not fit), 1081 (absent, without flag 1)
// or a buffer error. Values above 402 bytes are cut to 402.
int CopyFormRec(uint16_t fieldID, tOCB* ocb, uint8_t* buffer, int32_t* used, int32_t size,
                int32_t maxChars, int32_t flags);
// Appends the bytes to the OCB's Form part in memory and to its form length. 0 or a buffer error.
int CopyFormData(const uint8_t* bytes, int32_t size, tOCB* ocb);

// Piece kinds of DecodeRecStream's callback.
inline constexpr int32_t kRecPieceMore = 0;   // a continuation, appended (offset -2)
inline constexpr int32_t kRecPieceFirst = 1;  // the first piece of a record (offset 0)
using tRecStreamProc = void (*)(int32_t pieceKind, const tURecHeader& header,
                                const uint8_t* bytes, int32_t count, int32_t offset, void* user);
// Feeds the records of a chunk to the callback. *pending is 0 between records, the header bytes
// gathered while a header is incomplete, and the header's length plus the value bytes still due
// while a value is open (64 bits, so that a 32-bit value length and its header always count);
// `header` keeps the header between calls. Nothing is allocated: a value is handed out as its
// bytes arrive. Returns 0.
int DecodeRecStream(const uint8_t* bytes, int32_t count, int32_t lastChunk, tURecHeader* header,
                    uint64_t* pending, tRecStreamProc proc, void* user);
