// Open-object diagnostics: the console listings of what the store holds open (the sessions with
// their lines and lock waits, the open-file table, a session's open objects) and the check of
// the open-file table. Each listing counts the references it can find by walking the sessions'
// lists and prints where they disagree with the stored counts.
//
// Threads: the task thread. The listings read the shared tables without locks; ShowLogged
// (unless network-only) and DumpOFT yield between entries, so the tables may change while they
// are printed. Busy open-file records (being opened or closed) are skipped.
#pragma once

#include <cstdint>

struct tOCB;
struct _OFR;
struct tSessionRec;

// 1 while CheckCBs may report problems (initially 1): a lasting problem is reported once, and
// its end ("CBs now OK") once.
extern int32_t ReportCBErrs;

// The references to the OCB in the session's open list and retrieval queue: the OCB itself
// counts 1, each OCB whose parent it is counts 1. AddOCBRefs is one OCB's share.
int32_t AddOCBRefs(const tOCB* at, const tOCB* ocb);
int32_t CountOCBRefs(const tOCB* ocb, const tSessionRec* session);
// Prints the list starting at first (one line per OCB, a refCount line where the count is
// wrong), then its reverse along the previous links. The counts are checked against session
// (the current session when null; without one nothing is counted).
void DumpOCBs(const tOCB* first, const tSessionRec* session = nullptr);

// The session listing; networkOnly skips the non-network sessions and ends with the network
// session count.
void ShowLogged(int32_t networkOnly);

// The OCBs of the session (open list and retrieval queue) whose open-file record is record.
// AddOFRRefs is one OCB's share; it also prints "Sess %u ObjID %u has bad ParentOFR" for an OCB
// whose parent's record is not its recorded parent record.
int32_t AddOFRRefs(const tOCB* ocb, const _OFR* record, const tSessionRec* session);
int32_t CountFIDRefs(const _OFR* record, const tSessionRec* session);
// The open-file table listing with the statistics totals of opens and closes.
void DumpOFT();
// Checks the open-file table (self-index and reference count of every record not busy) and
// reports the problems while ReportCBErrs is 1. Answers the number of problems found.
int32_t CheckCBs();

// "Never" for 0, else the date and time texts of the moment joined by a blank. dest holds at
// least 256 bytes; answers dest.
char* SecsToStr(char* dest, uint32_t seconds);
