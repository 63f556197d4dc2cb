// Gateway configuration documents: a form document (form 126) in the administrator's "Gateways"
// or "Gateways & Services" folder configures one gateway. Its field records fill the record's
// configuration block and its two schedules, its To names that are privilege groups fill the
// block's group list; the gateway's local account (a gateway-class directory entry) is made or
// renamed to match.
//
// The peer's password is kept only in the gateway record: nothing here writes it to a report,
// a trace or a log line.
//
// Threads: the task thread.
#pragma once

#include <cstdint>

#include "messaging/gateways/gwtable.h"
#include "store/item/itemrecs.h"

struct tOCB;

constexpr uint16_t kGWConfigFormID = 126;

// What a document holds beside the configuration block: the dial text (1104) and the CTB
// connection text (1158), at most 127 characters each.
struct tGWFormTexts {
  uint8_t dial[128] = {0};
  uint8_t ctb[128] = {0};
};

// Schedule defaults before a document is read, and the conversion of the form's indexes after
// it: days from 0-based to 1 = Sunday (a negative last day: the first), the frequency index to
// runs per window, or to a fixed interval for indexes of 10000 and more.
void InitGWS(tGWSched* schedule);
void FixGWS(tGWSched* schedule);

// A configuration block with the defaults a document starts from.
tGWConfig DefaultGWConfig();

// Reads a document's form data (a run of field records) into the block, the extra texts and the
// two schedules (as the form holds them; FixGWS converts them). 0, or 1007 when the bytes are
// not a run of whole records.
int ReadGWFormData(const uint8_t* data, int32_t length, tGWConfig* block, tGWFormTexts* texts,
                   tGWSched schedules[2]);

// Reads the open document: its To names' privilege groups, its form fields and both schedules
// (converted and appended to the list); the connection address from the dial or CTB text for
// those kinds. 0 or an error.
int ExtractGWSettings(tOCB* document, tGWConfig* block, tGWSchedList* schedules);

// Stores the configuration as the gateway record of that name (a new one with `isNew`), making
// or renaming its account. 0 (also when neither the old nor the new record names an account:
// nothing is stored), 1018 (the table is full), 1030 (a rename to an empty ID), 1080 (the account
// conflicts with another entry) or the directory's error.
int UpdateGWConfig(const uint8_t* name, int32_t isNew, const tGWConfig& block,
                   const tGWSchedList& schedules);

// Reads one gateway document into the table (nothing with skip). 0 or an error, reported as
// "Processing gateway file".
int ProcessGWFile(const tItemRec& item, int32_t isNew, int32_t skip);
// ProcessGWFile in the shape of the start-up walk's form handlers.
int NoReturnProcessGWFile(const tItemRec& item, int32_t value, int32_t flag10);

// Frees the named record and deletes its account ("Gateway not found: %#s" when unknown). 0.
int DeleteGW(const uint8_t* name);
// 1 when both mailboxes belong to gateways of one service kind and both are active, else 0.
int EquivalentMailService(int16_t volume1, int32_t dirID1, int16_t volume2, int32_t dirID2);

// Installs the gateways in the store's, the start-up walk's, the form's and the messaging slots
// and the scheduler pass as the table's demand path (which the engine's background pass runs);
// makes the table (10 records) when there is none.
void InstallGateways();
