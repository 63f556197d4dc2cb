// The administrator's statistics form (form 117): the configuration of the core server's
// statistics files, read from the documents of the "Statistics & Billing" and "Reports" folders
// at start-up and again whenever an administrator saves one.
//
// Fields: 1006 the folder, 1023 the period, 1113 the line format, 1098 the delimiter, 1111 and
// 1112 the address and group switches, 1115 the fixed dates; the 39 event-class switches are the
// form's fields 1004, 1012, 1020, ... (every eighth field from 1004, switch 0 first).
//
// Threads: the task thread only.
#pragma once

#include <cstdint>

#include "store/record/formdata.h"

struct tItemRec;

// The form's template over tStatsBillControl (its rows end with kFKEnd).
const tFieldList* StatsBillForm();
// The field of event-class switch n (0-38).
constexpr int16_t StatsSwitchField(int n) { return int16_t(1004 + 8 * n); }

// Reads the form document of the item into the statistics configuration (ProcessStatsFile).
// A document of another form, or one that cannot be read (reported), changes nothing. 0 or the
// read error.
int LoadStatsForm(const tItemRec& item);
// The administration load's handler (documents marked deleted are skipped).
int StatsFormFile(const tItemRec& item, int32_t value, int32_t flag10);
// A saved statistics form applied at once.
int StatsFormSaved(uint16_t formID, const tItemRec& item);
