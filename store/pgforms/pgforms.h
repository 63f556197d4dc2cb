// Privilege-group forms: loading the administrator's group forms into the privilege-group table
// (postoffice/privs/privgroups.h) at start-up and whenever one is saved, and the store's part of
// the table (opening group folders, their expiry, new client IDs).
//
// A group form is a form document whose form ID is the group's form type: '|' a privilege group
// (its fields read through PrivGroupForm), 'X' a conference group, 'A' a calendar group. Name
// parts 5 and 4 (To and Cc) list the directory entries whose groups form the directory-view and
// administered-groups lists.
//
// Threads: the task thread only.
#pragma once

#include <cstdint>

#include "base/mem/zqtypes.h"
#include "postoffice/privs/privgroups.h"
#include "store/record/formdata.h"
#include "store/record/objtypes.h"

struct tItemRec;
struct tOCB;

constexpr uint16_t kPGFormPrivilege = '|';
constexpr uint16_t kPGFormConference = 'X';
constexpr uint16_t kPGFormCalendar = 'A';

// The field template of a privilege-group form over tGroupPrivs.
extern const tFieldList PrivGroupForm[];

// Installs the store's part of the table (SetPGServices, SetPGNewCID).
void InstallPGStoreServices();

// Converts a privilege-group form of an earlier layout in memory before it is read (installed
// by the administration's permission forms): 1 when it converted the form (which is then written
// back and read again), 0 when there was nothing to do.
using tPGFormConverter = int32_t (*)(tOCB* form, ConstStringPtr name);
void SetPGFormConverter(tPGFormConverter converter);
// True once a routine is installed (the default answers otherwise).
bool PGFormConverterInstalled();

// Loads one group form into the table: 0 or the error (also reported as "Processing PG"); 1007
// when the form's data or name parts run past their bytes. Forms of another type do nothing.
[[nodiscard]] int ProcessPGFile(const tItemRec& item, int32_t ignored, int32_t deleted);
// The group list of the form's name part (4 or 5): the first group of each named entry
// (capacity 100; 1018 on overflow). 0 or the error of reading the part.
[[nodiscard]] int ProcessPGList(tOCB* form, StringPtr out, int16_t namePart);
// Reads the group record of a form document's data (the template and the long text of field
// 1281); 1007 when the data is not a run of whole field records.
[[nodiscard]] int ReadPGFormData(const uint8_t* data, int32_t length, tGroupPrivs* record);
// The start-up load: every item of the folders (containers) not flagged removed, deleted items
// entering as deleted groups; then the predefined groups and the table marked ready.
void LoadPrivGroups(const tOLink* folders, int32_t count);
// Opens a group folder (its "KRInfo", open mode 3) for the table.
void OpenGroup(const tPGLink& link, tGroupPrivs* record);
