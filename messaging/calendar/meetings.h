// Meeting replies and conflicts: an invitee's answer to an invitation (accept, decline,
// tentative) recorded in the invitation's To part and history and mailed to its organiser; the
// one conflict notice sent when an invitation lands on a busy calendar; the done flag of to-do
// entries kept in step while the client edits them.
//
// Threads: the task thread; answers run in the session's task, the conflict check in delivery.
#pragma once

#include <cstdint>

#include "store/item/itemrecs.h"
#include "store/record/container.h"

struct tOCB;

// Reply kinds of the reply request: 4 an ordinary reply; 7 and 9 accept, 8 and 10 decline, 11
// and 12 tentative (7, 8 and 11 mail the answer to the organiser).
constexpr int16_t kReplyKindAccept = 7;
constexpr int16_t kReplyKindDecline = 8;
constexpr int16_t kReplyKindAcceptQuiet = 9;
constexpr int16_t kReplyKindDeclineQuiet = 10;
constexpr int16_t kReplyKindTentative = 11;
constexpr int16_t kReplyKindTentativeQuiet = 12;
// Meeting actions.
constexpr int kMeetingAccept = 0;
constexpr int kMeetingDecline = 1;
constexpr int kMeetingConflict = 2;
constexpr int kMeetingTentative = 3;
// Message kinds of the answers.
constexpr int32_t kMsgKindAccepted = 23037;
constexpr int32_t kMsgKindDeclined = 23038;
constexpr int32_t kMsgKindTentative = 23051;
// The reply state in a name record's class word (bits 10-11): 1 accepted, 2 declined,
// 3 tentative.
constexpr uint16_t kReplyStateMask = 0x0C00;
constexpr int kReplyStateShift = 10;
// History kinds of the answers.
constexpr int16_t kHistoryAccepted = 16;
constexpr int16_t kHistoryDeclined = 17;
constexpr int16_t kHistoryTentative = 21;

// 1 for the reply kinds that answer an invitation (7-12).
bool IsMeetingReplyKind(int32_t replyKind);
// The subject prefix (entry of list 1090) and message kind of the reply kind; for kinds 7-12 the
// session user's answer is recorded (MeetingUpdate; its error is returned) and *outKind becomes
// 2, or 0 when the answer was mailed; for other kinds *outKind is the reply kind.
int HandleReplyOptions(tOCB* document, int16_t replyKind, int16_t* prefixEntry,
                       int32_t* messageKind, int16_t* outKind);
// Records the session user's answer (an action 0, 1 or 3; else 1017) in the first To name with
// the user's client ID and appends the history record; the document's change mark is kept as it
// was, so that the answer sends no update to the participants.
int MeetingUpdate(tOCB* document, int action);
// Mails an answer or a conflict notice to the invitation's sender: the subject with the prefix
// entry, the body the text (or the prefix made a sentence), from `sender` (null: the session
// user). 0, or 1017 when the message could not be made.
int SendMeetingReply(tOCB* document, const tNameID* sender, int action, int16_t prefixEntry,
                     int32_t messageKind, const char* text);
// A field the client posted on a calendar form: the done flag (1012) and the done time (1018)
// kept in step. Always 0.
int CalendarUpdate(tOCB* form, const uint8_t* update);
// 1 when the busy item overlaps [from, to) (the post office's zone), the occurrence's start
// through occurrenceStart; 0 for a free item or no overlap.
int CheckCalendarConflict(const tItemRec& item, uint32_t from, uint32_t to,
                          uint32_t* occurrenceStart);
// An event arriving in a recipient's calendar: finds the recipient's existing copy (*existing
// and its index, -1 when none) and mails at most one conflict notice to the organiser when the
// event overlaps a busy item (*conflict set). 0 or the read error.
int CheckInsertCalendar(tOCB* calendar, const tNameID& recipient, tOCB* eventDocument,
                        const tItemRec& eventItem, tItemRec* existing, int32_t* existingIndex,
                        int* conflict);
