// The queue journal: every work record the mail transfer agent accepts is appended to a file in
// the server folder and synced to the disk before the submitter hears "queued"; a record's
// delivery appends a done mark. The next start reads the file back and queues again every record
// without its done mark, so that mail accepted before a crash is delivered after it. When nothing
// is outstanding the file is emptied; when it has grown long it is rewritten with the outstanding
// entries alone (a new file synced and renamed over the old one).
//
// File: fixed entries of 160 bytes, little-endian: "MTAJ", the kind (1 queued, 2 done), three
// zero bytes, the 64-bit sequence number, the record (mtajournal.cpp), and the CRC-32 of the
// entry's first 156 bytes. An entry cut short or failing its check ends the file there (a crash
// in the middle of an append); the next append writes over it. Created 0600.
//
// Threads: the task thread (the agent's callers); MTAJournalSync waits in a task.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messaging/mta/mtaqueue.h"

constexpr size_t kMTAJournalEntry = 160;
constexpr uint8_t kMTAJournalQueued = 1;
constexpr uint8_t kMTAJournalDone = 2;

// Opens (or creates) the journal at path and gives the outstanding records in the order they
// were accepted, each with its sequence number. 0 or an errno.
int MTAJournalOpen(const std::string& path, std::vector<tMTARec>* outstanding);
// True while a journal is open.
bool MTAJournalIsOpen();
// Appends the record as queued under a new sequence number (set in record->journalSeq) and syncs
// the file. 0 (also when no journal is open) or an errno (the file is cut back to where it was).
// With syncLater the entry is only written: its submitter makes it last with MTAJournalSync
// before it lets anything depend on it (a crash before may lose it, or keep it).
int MTAJournalQueued(tMTARec* record, bool syncLater = false);
// Syncs the entries appended with syncLater (a task waits while the others run). 0 (also when
// there is nothing to sync) or an errno (they are not known to be on the disk).
int MTAJournalSync();
// For a flush the caller makes of the journal along with files of its own (StartFlushObjFiles):
// the journal's descriptor, or -1 when no entry appended with syncLater waits for a sync, and in
// *mark how far the journal was written. Once that flush has ended well, MTAJournalSyncedUpTo
// with the mark counts those entries as synced (a mark of an earlier opening is passed over).
struct tMTAJournalMark {
  uint64_t generation = 0;  // the journal's closings before it
  uint64_t upTo = 0;
};
int MTAJournalUnsynced(tMTAJournalMark* mark);
void MTAJournalSyncedUpTo(const tMTAJournalMark& mark);
// Appends the done mark of the sequence number; empties or rewrites the file when due. A mark
// that is lost makes the next start deliver the record again; delivery recognises what it has
// already delivered.
void MTAJournalDone(uint64_t seq);
// Closes the journal (its contents stay).
void MTAJournalClose();
// Records the journal holds that are not done.
size_t MTAJournalOutstanding();

// Entries of one record (tests and the fuzz target).
void MTAJournalEncode(const tMTARec& record, uint8_t kind, uint64_t seq,
                      uint8_t out[kMTAJournalEntry]);
// False when the entry is damaged; else its kind, sequence number and record.
bool MTAJournalDecode(const uint8_t in[kMTAJournalEntry], uint8_t* kind, uint64_t* seq,
                      tMTARec* record);

// Tests: called before every write, sync, truncation and rename of the journal.
extern void (*gMTAJournalStepHook)();
// Tests: the file is rewritten once it holds this many entries (default 4096).
extern size_t gMTAJournalCompactAt;
