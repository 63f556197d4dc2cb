// Part edits of an open document: a client's update request applied to the in-memory copy of
// the object (its data buffer, written back when it is closed), the checks a form field passes
// before it is stored, and the reaction of the form's owner after it was stored.
//
// Built so far: form fields (1000 and above) of documents and memory forms, the byte-range
// parts 36 (internal data) and 42 (editor data). The header parts,
// container forms data, inserts and deletes come with the rest of the document service and
// answer 1017 until then.
//
// Threads: the task thread only, in the session's own task.
#pragma once

#include <cstdint>

struct tOCB;
struct tSM;

// An update request (code 9, host order) as these routines read it.
// The request record is as long as a reply record (kReplyRecordSize).
//   0 ObjID, 2 part or field ID, 4 index (form fields) / -
//   form fields: 6 option word, 8 value length, 10 the value (type word big-endian, data)
//   byte parts:  6 offset (32 bits), 10 length, 12 the bytes
inline constexpr int32_t kUpdateValueAt = 10;
inline constexpr int32_t kUpdateBytesAt = 12;

// Applies the update request to the open object. 0; 1014 for a file object; 1017 for a part
// this service does not edit; 1020 for a negative offset or a range past the part; 1030 for the
// challenge field of the login challenge form; a check's, the buffer's or PostFormField's error.
// A stored change marks the object changed.
int UpdateDoc(const uint8_t* request, tOCB* ocb);

// Decides whether a form field update may be stored: 0 with *handled 1 when it was taken care
// of and must not be stored, 0 with *handled 0 to store it, or the refusal: 1014 for a button
// or extension value without an extension helper, 1030 for field 1006 of the login challenge
// form (-6).
int CheckFormField(tOCB* ocb, const uint8_t* update, int* handled);

// After a stored form field: the key-exchange form (client object id -9) goes to the installed
// key-exchange step; other forms have no owner yet. 0 or the owner's error.
int PostFormField(tOCB* ocb, const uint8_t* update);
// The key-exchange step the engine installs (null: none, PostFormField answers 0).
using tEncryptionUpdateProc = int (*)(tOCB* ocb, const uint8_t* update);
void SetEncryptionUpdateProc(tEncryptionUpdateProc proc);

// Makes the object's forms data available in memory: for documents and memory forms their Form
// part in the loaded data buffer. *base is where the records start in *data, *length their
// length (write a changed length back with SetFormsDataLength); *secondLength, when asked for,
// is 0 (documents have no second area). 0, 1008 (no change rights), 1017 (an object without
// forms data here: containers and access lists come later), 1007 or a load error.
int LoadFormsData(tOCB* ocb, int32_t* base, int32_t* length, int32_t* secondLength, tSM** data);
// Records the forms data's new length in the object's header.
void SetFormsDataLength(tOCB* ocb, int32_t length);
