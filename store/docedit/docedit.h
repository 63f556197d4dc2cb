// Part edits of an open document: a client's update request applied to the in-memory copy of
// the object (its data buffer, written back when it is closed), the checks a form field passes
// before it is stored, and the reaction of the form's owner after it was stored.
//
// Header values (flags, sender name, subject, window, form ID, title), form fields (1000 and
// above) of documents, memory forms, containers and access lists, the byte-range parts (body,
// style, thread, internal data, editor data) with inserts and deletes, and the clearing of a
// container's forms data.
//
// Threads: the task thread only, in the session's own task.
#pragma once

#include <cstdint>

#include "store/record/container.h"

struct tOCB;
struct tSM;

// An update request (code 9, host order) as these routines read it.
// The request record is as long as a reply record (kReplyRecordSize).
//   0 ObjID, 2 part or field ID, 4 index (form fields) / -
//   form fields: 6 option word, 8 value length, 10 the value (type word big-endian, data)
//   byte parts:  6 offset (32 bits), 10 length, 12 the bytes; a delete's length is 32 bits at
//                10 (-1: to the end of the part) and no bytes follow
//   3 (flags):   6 the flags word, 8 the character set
//   8, 9, 8010:  12 a length-prefixed text (cut to 39, 81 and 63 characters)
//   17 (window): 12 four 16-bit coordinates and the view word
//   8008:        the form-field layout (a numeric value)
inline constexpr int32_t kUpdateValueAt = 10;
inline constexpr int32_t kUpdateBytesAt = 12;

// Applies the update request to the open object. 0; 1014 for a file object; 1017 for a part
// this service does not edit; 1020 for a negative offset or a range past the part; 1030 for the
// challenge field of the login challenge form, or a form ID change to or from a form the server
// acts on by anyone but the administrator; a check's, the buffer's or PostFormField's error.
// A stored change marks the object changed. Header flag bits the session may not set (bits 5-7
// holding 1 without privilege bit 23; bits 0, 1 and 15 without bit 20) are cleared silently.
int UpdateDoc(const uint8_t* request, tOCB* ocb);
// Whether the session may move a document from one form ID to another: only the administrator
// moves it to or from a form the server acts on (whatever the path of the change).
bool MayChangeFormID(int16_t from, int16_t to);
// Inserts bytes into the body, style, internal data or editor data (style and editor data
// inserted at offset 0 replace the whole part; a text object given either becomes a document),
// or a form field record. 0, 1017, 1020 (negative offset or length, an offset past the part, a
// part grown past its size field) or a buffer error.
int InsertDoc(const uint8_t* request, tOCB* ocb);
// Removes a range of the body, form data, style, thread, internal data or editor data (length
// -1: to the end of the part), or a form field record. 0, 1017, 1020 or a buffer error.
int DeleteDoc(const uint8_t* request, tOCB* ocb);
// Deletes a whole part (a delete at offset 0 of length -1).
int DeleteObjData(tOCB* ocb, int16_t part);

// A numeric field value (its type word big-endian, then the data; valueLength counts both)
// stored into a 16-bit or 32-bit destination: 1, or 0 with the destination unchanged when the
// value is not numeric or out of range (-32768..32767 for the short one).
int UpdateShortField(const uint8_t* value, uint32_t valueLength, uint16_t* destination);
int UpdateLongField(const uint8_t* value, uint32_t valueLength, uint32_t* destination);
// The character set of the object's text: the post office's without a file, else the
// document's, or the default message character set when the document names none.
uint16_t GetOCBCharSet(tOCB* ocb);

// A container's form field before it is stored: 1014 for fields 13400-13898 and 13900-13999;
// a rules folder (subtype 29) takes fields 13065 and 13165 itself (*handled 1).
int ContainerFieldUpdate(tOCB* ocb, uint16_t fieldID, const uint8_t* value, int* handled);
// A change on an object opened read-only: 1008, except on a calendar event (form 161): field
// 4102 when the calendar service takes it, and the customised fields (1003, 1005, 1008, 1010,
// 8021) written into the event's item in the calendar it was opened from; the item then goes to
// the client showing the calendar, and a reminder field's change to the reminder queue. 0, 1008
// or the calendar service's error.
int FieldUpdateOnReadOnlyObject(tOCB* ocb, const uint8_t* update);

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
// True once a routine is installed (the default answers otherwise).
bool EncryptionUpdateProcInstalled();

// The form owners a field change goes to, installed by the services built later. Each answers
// 0 (and handles nothing) until installed.
struct tDocEditServices {
  // The server-control form (58): a button press and any other field.
  int (*serverControlButton)(tOCB* ocb, const uint8_t* update) = nullptr;
  int (*serverControlField)(tOCB* ocb, const uint8_t* update) = nullptr;
  // A calendar event form's field (161): non-zero when the calendar took it (it is then not
  // stored).
  int (*calEventField)(tOCB* ocb, const uint8_t* update) = nullptr;
  // A chat's field: 0 or an error, *handled 1 when the chat took it.
  int (*chatField)(tOCB* ocb, const uint8_t* update, int* handled) = nullptr;
  // The gateway configuration form (126): replies with the dependent values.
  int (*gatewayConfigField)(tOCB* ocb, const uint8_t* update) = nullptr;
  // The value a gateway configuration form's field is stored with (type word first): 0 with
  // *replaced set and the value in out (at most 64 bytes), 0 with *replaced clear to store it as
  // it came, or an error (nothing is stored).
  int (*gatewayConfigValue)(uint16_t fieldID, const uint8_t* value, int32_t length, uint8_t* out,
                            int32_t* outLength, bool* replaced) = nullptr;
  // After a field was stored: the reminder form (66), the user information forms (115, 125) and
  // the calendar forms (161, 163).
  int (*alarmForm)(tOCB* ocb, const uint8_t* update) = nullptr;
  int (*userInfoField)(tOCB* ocb, const uint8_t* update) = nullptr;
  int (*calendarField)(tOCB* ocb, const uint8_t* update) = nullptr;
  // A customised calendar field of a read-only event written into its item in the calendar (the
  // parent) at `index`: 0 or an error.
  int (*customizeEventItem)(tOCB* calendar, int32_t index, const uint8_t* update) = nullptr;
  // The reminder of a calendar event's item follows a changed reminder field (the user's client
  // ID, the calendar's link and the item as it is now).
  void (*updateAlarmQueue)(uint32_t clientID, const tOLink& calendar, const tItemRec& item) = nullptr;
  // Writes the list schema of a rules folder (typed-folder kind 29) into its cleared forms data.
  int (*makeRulesSchema)(tOCB* rulesFolder) = nullptr;
};
void SetDocEditServices(const tDocEditServices& services);
const tDocEditServices& DocEditServices();

// Marks a message-like document (new, a calendar event, or a type-22 document) as modified when a
// user session (not a services session) edits it, so that its close tells of the change.
void MarkModifiedMessage(tOCB* ocb);
// Keeps the two exclusive fields of the Get Info form apart: a change of 1031 sets 1035 to 0, a
// change of 1035 sets 1031 to -1. 0 or the writer's error.
int GetInfoUpdate(tOCB* ocb, uint16_t fieldID);

// Makes the object's forms data available in memory: for documents and memory forms their Form
// part in the loaded data buffer; for containers their forms data, loaded under the
// single-writer slot (LoadLockConfFormsDataIntoSM; the second area stays on the disk and is kept
// when they are saved); for access-list objects their own buffer. *base is where the records
// start in *data, *length their length (write a changed length back with SetFormsDataLength);
// *secondLength, when asked for, 0 (no second area is loaded). 0, 1008 (no change rights), 1017 (an object without forms data),
// 1084 (another object writes them), 1021, 1007 or a load error.
int LoadFormsData(tOCB* ocb, int32_t* base, int32_t* length, int32_t* secondLength, tSM** data);
// Records the forms data's new length in the object's header.
void SetFormsDataLength(tOCB* ocb, int32_t length);

// A container's forms data (the form-field records), read into the record's data buffer for this object alone: the container's single-writer slot is taken and held until
// the object closes, when the buffer is saved back. 0 (also when this object holds it already),
// 1008 (no insert right or no file), 1084 (another object holds the slot), 1021 (the buffer is
// open without a writer), 1007 (a header whose areas do not fit) or a buffer or read error.
int LoadLockConfFormsDataIntoSM(tOCB* ocb);
// Empties both areas of the container's loaded buffer. 0, 1014 or 1016 (not loaded).
int ClearContainerData(tOCB* ocb);
// A delete request on a container's forms data (part 20 at offset 0): length -1 removes the form
// fields (1000-13199, 13300-13399; a rules folder also its schema and rules, whose list schema is
// made again), -2 everything. The schema and rules are loaded again afterwards. Any failure
// leaves the forms data empty. 0, 1017 (another request), 1014 (no container), or an error.
int DeleteConfData(const uint8_t* request, tOCB* ocb);
// Installs the saving of a container's loaded forms data at its close.
void InstallContainerFormsSaving();
