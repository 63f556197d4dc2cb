// Automatic replies: a message the server writes on a user's behalf in answer to one delivered
// to him, queued for delivery like any other. The reply carries the no-automatic-responses option
// of every generated message, so that two automatic repliers never answer each other.
//
// Threads: the task thread.
#pragma once

#include <cstdint>
#include <string>

#include "store/item/itemrecs.h"

struct tOCB;

// Kinds of a reply's text.
constexpr int32_t kAutoReplyText = 0;      // the given text
constexpr int32_t kAutoReplyUserText = 1;  // the user's stored reply text (the preferences
                                           // form "UserPref" in his mailbox folder)
constexpr int32_t kAutoReplyField = 2;     // a text field of a linked object
constexpr int32_t kAutoReplyCopy = 3;      // a copy of a linked document

// Replies to the message delivered to `recipient`: to the reply-to name with the subject when
// one is given (with its extended address text, at most 199 characters), else to the message's
// sender with "Re: " and the message's subject. The body by kind: the text; the user's stored
// reply text (field 1106 at fieldIndex; a missing form or field gives an empty body); text field
// 13832 at fieldIndex of the linked object; or, for kind 3, the reply is a copy of the linked
// document (its empty subject replaced by the reply's). Texts are cut to 1000 characters.
// 0 or the error of the reply (reported with "AutoReply:"; nothing is sent).
int SendAutoMsgReply(tOCB* message, const tNameID& recipient, const tNameID* replyTo,
                     const uint8_t* extended, int32_t kind, const char* text, int32_t fieldIndex,
                     tOCB* linked, const uint8_t* subject);

// The text field of the form at the index (at most 1000 characters); empty when the field is
// missing. 0 or the error of reading it.
int FieldText(tOCB* form, uint16_t field, int32_t index, std::string* text);
