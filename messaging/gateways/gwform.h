// The gateway configuration form's live reactions and buttons: a changed connection kind tells
// the client which group of address fields the form shows; the buttons open the gateway's
// mailbox access list or account, run it now, ask for a full synchronisation, or show the week's
// run times of the document's schedules.
//
// Threads: the task thread, in the session's own task.
#pragma once

#include <cstdint>

#include "store/record/formdata.h"
#include "store/record/objtypes.h"

struct tOCB;

// The form field the reply to a connection-kind change sets, and the field that changes it.
constexpr uint16_t kGWConnKindField = 1101;
constexpr uint16_t kGWAddressGroupField = 1024;

// The address group the form shows for a connection kind: 0 network (LAN, TCP, IPX), 1 a dialled
// or serial line (modem, serial, ISDN), 3 CTB; -1 for the home-server kind and unknown kinds
// (no reply).
int16_t GWAddressGroup(int32_t kind);

// A field of the form changed: for the connection kind (a number 0-7) the client gets an
// object-data reply for the form with field 1024 set to the address group. Other fields and
// other values get nothing. 0 or the send's error.
int GWCfgFieldUpdate(tOCB* form, uint16_t fieldID, const tFieldBuf& value, uint32_t length);
// The same for an update request (host order: field ID at 2, value length at 8, value at 10).
int GWCfgFieldUpdateRequest(tOCB* form, const uint8_t* update);

// Sends the client, unasked, a new in-memory document titled `title` (at most 63 characters)
// whose text lists this week's run times of the open configuration document's schedules. 0 or
// an error (reported as "GW: Open schedule").
int OpenGWSchedule(tOCB* document, const uint8_t* title);

// Button `button` (0-4) of the configuration form of the gateway its parent item names: 0 the
// account mailbox's access list (opened to the client: *answered), 1 a run now, 2 the account's
// directory record (opened to the client: *answered), 3 a full synchronisation, 4 the schedule.
// 1068 when done, 1082 for an unknown gateway, or an error.
int GWButton(tOCB* form, int32_t button, int16_t requestWord, tOLink* link, int32_t* answered);
