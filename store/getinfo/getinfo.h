// The Get Info form of an item: the record the form is built from and read back into, the expiry
// choices it offers, the form ID it is shown with, and the change of a document's form ID when the
// edited form comes back (allowed only by the rights the server computes again, never by what the
// client's copy of the form says).
//
// Threads: the task thread only.
#pragma once

#include <cstdint>

#include "store/record/container.h"
#include "store/record/formdata.h"

struct tOCB;

// The Get Info record (the members the form carries; "flag" members are 0 or 1).
struct tGetInfoRec {
  int16_t containerID = 0;   // 1300
  int16_t iconID = 0;        // 1304
  uint8_t name[64]{};        // 1017
  uint8_t subject[82]{};     // 1023
  int16_t shownType = 0;     // 1021
  int16_t objType = 0;       // 1400
  int16_t subType = 0;       // 1309
  int32_t sizeKB = 0;        // 1040
  uint8_t path[201]{};       // 1020
  int32_t created = 0;       // 1022
  int32_t modified = 0;      // 1018
  int32_t expiry = 0;        // 1019
  int16_t expiryChoice = 0;  // 1031
  int32_t expiryDays = 0;    // 1035
  int16_t visible = 0;       // 1013
  int16_t unread = 0;        // 1014
  int16_t flag8000 = 0;      // 1015
  int16_t protect = 0;       // 1016
  int16_t priority = 0;      // 1303
  int16_t unsent = 0;        // 1305
  int16_t flags2Top = 0;     // 1312
  int16_t isContainer = 0;   // 1000
  int16_t formID = -1;       // 1401
  int16_t writeFormID = -1;  // 1301
  int16_t charset = -1;      // 1042
  int16_t headerWord = -1;   // 1409
  int16_t typedKind8 = 0;    // 1313 (left out when 0): the container is the typed folder of kind 8
  int16_t message1 = 0;      // 1314 (left out when 0): a message-like item
  int16_t message2 = 0;      // 1315 (left out when 0): the same
  uint8_t creator[24]{};     // 1043
  uint8_t storePath[201]{};  // 1308 (administrators only)
  int16_t iconV = 0;         // 1307: the icon position's first (vertical) coordinate
  int16_t iconH = 0;         // 1306: its second (horizontal) coordinate
  int16_t inView = 0;        // 1011 (flag): placed in the view
  int32_t viewKind = 0;      // 1011 (type-114 value): 128, or 2048 (see OpenGetInfoForm)
  // The item's soft fields (left out when empty).
  int16_t soft8057 = 0;
  uint8_t soft8021[101]{};
  uint8_t soft8022[201]{};
  // The volume part (items of the volume listings).
  int16_t approval = 0;        // 1510: 0, 5 or 10
  int16_t mirrored = 0;        // 1522
  int16_t mirrorVolume = 0;    // 1524
  uint8_t volChoices[80]{};    // 1524 (text): the volume choice list
  int16_t fullResync = 0;      // 1533
  int32_t faultThreshold = 0;  // 1536
};
extern const tFieldList GetInfoForm[];

// Expiry choices of field 1031.
inline constexpr int16_t kExpiryByPeriod = -2;
inline constexpr int16_t kExpiryOther = -1;
inline constexpr int16_t kExpiryNever = 0;
// The expiry word of an item that expires by its container's period.
inline constexpr uint32_t kExpiryWordPeriod = 1;

// The expiry moment `days` days from now (end of that day): 0 for 0 days (never).
void SetExpiryDate(uint32_t* expiry, int32_t days, uint32_t now);

// Fills fields 1019, 1031 and 1035 from the item's expiry word; periodMoment is the moment the
// container's period gives an item with expiry word 1.
void InfoExpiryFields(uint32_t expiryWord, uint32_t periodMoment, uint32_t now, tGetInfoRec* rec);
// The expiry word the returned form asks for (see the source for the order of the tests).
uint32_t InfoNewExpiry(const tGetInfoRec& rec, uint32_t now);

// The soft fields (8057, 8021, 8022) of the item's soft forms data, when it is well formed.
void InfoSoftFields(const tItemRec& item, tGetInfoRec* rec);

// The form ID of the Get Info memory form: 111 normally; 93 for search objects; 62 (91 for
// builds up to 5557) for the items of the volume listings; 92 for other non-message items for
// builds below 7146; 111 always for builds below 2490.
uint16_t GetInfoFormID(uint16_t objType, bool volumeListing, uint32_t build);

// 1 when the session may write the document of the container's item at the index (the write
// right 0x20 of the rights computed from the container's access word and the item's status).
int MayWriteItemDoc(tOCB* container, const tItemRec& item);

// Applies a returned Get Info form's document form ID to the container's item at the index: the
// document's header form ID becomes formID when the rights computed now allow writing the
// document and it differs, whatever the form's own "may write" field says (without the right
// nothing changes). Only the administrator moves a document to or from a form the server acts
// on, as with the field update: 1030 for anyone else. 0, or an open or write error.
int ChgInfoFormID(tOCB* container, int32_t index, int16_t formID);

// The volume part of the record from the volume table and the mirror engine.
void InitVolumesGIR(tGetInfoRec* rec, int16_t volume);
// Applies the volume part of a returned form (62: approval and mirror; 91: approval from fields
// 1016 and 1014 only). 0, 1030 (a mirror on a volume not in full use), 4123 (full use of a locked
// volume), or the error of the approval or the mirror engine.
int SaveVolumesGIR(const tGetInfoRec& rec, int16_t volume, uint16_t formID);
// Sets the volume's mirror when it changes or the form says the volume is mirrored (a wanted
// mirror of 0 removes it); with a mirror and field 1533 a full resynchronisation starts.
int ApplyMirrorChange(const tGetInfoRec& rec, int16_t volume, int16_t current, int16_t wanted);

// Turns the OCB of an opened stationery document into a private in-memory copy (a memory form on
// the memory volume with its own directory ID). 0, or the error of the load or the copy (the OCB
// keeps the stationery).
int MakeTempCopyFromStationery(tOCB* ocb);

// What the form takes from the parts built later. Defaults: an item that expires by its
// container's period shows no moment (0); a foreign creator's site has no name.
struct tGetInfoServices {
  uint32_t (*showExpiry)(tOCB* container, const tItemRec& item) = nullptr;
  void (*siteIDtoName)(uint32_t siteID, uint8_t* name) = nullptr;
};
void SetGetInfoServices(const tGetInfoServices& services);
const tGetInfoServices& GetInfoServices();

// Builds the Get Info form of the container's item at the index (the container positioned on it)
// and returns it in *form, or (form null) sends it to the client unasked. 0, 1030 (an item the
// calendar filter hides), or the error of the document or the form.
int OpenGetInfoForm(tOCB* container, int32_t index, tOCB** form);

// Reads the returned form (its parent container and item index) and applies it: for the volume
// listings the volume part; otherwise the list entry, the expiry, the view placement and the soft
// fields (ChangeItem, under the rights it checks), then the document form ID under the rights
// computed now. 0, 1005 (no parent container), or an error of the form, the item or the document.
int ChgInfoForm(tOCB* form);
// Makes ChgInfoForm the close action of the Get Info memory forms (62, 91, 92, 111): a form
// changed and saved is applied when it closes.
void RegisterGetInfoForms();
