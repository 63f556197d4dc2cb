// Notices the server delivers at once, without waiting in the queues: the administrator's
// notices, whose texts come from a string list, and the receipts a sender asked for (read,
// delivered, routed, rejected).
//
// Threads: the task thread.
#pragma once

#include <cstdint>

#include "store/item/itemrecs.h"

struct tOCB;
struct tClientRec;

// Kinds of a receipt (the entries of its text list).
constexpr int32_t kReceiptRead = 1;
constexpr int32_t kReceiptDelivered = 2;
constexpr int32_t kReceiptRouted = 3;
constexpr int32_t kReceiptRejected = 4;

// "Administrator" not found exactly once.
constexpr int kAdminNotFound = 1003;

// What the notices take from the server; tests install their own.
struct tReceiptServices {
  // The administrator's user ID (length-prefixed, 16 bytes), for a system profile that names no
  // administrator's client ID. Null: none.
  void (*adminUserID)(uint8_t out[16]) = nullptr;
};
void SetReceiptServices(const tReceiptServices& services);
const tReceiptServices& ReceiptServices();

// The administrator's name: the client ID of the system profile, or, when that is 0, the user
// whose user ID the server keeps as the administrator's. 0, 1003 when not found exactly once, or
// the directory's error.
int GetAdminNameID(tNameID* out);
// Delivers a notice to the administrator: the subject (entry 1 of the list when null), the
// sender (the system's name when null), the icon, and the text formatted from the format (entries
// 2 and 3 of the list joined when null) with the arguments. 0 or the error of GetAdminNameID.
int AdminMail(int16_t list, const uint8_t* subject, const tNameID* sender, int32_t icon,
              const char* format, ...);
// Delivers to the sender of the message the receipt of the kind: the reader's name is the
// directory record's (at most 23 characters) when given, else `readerName`.
void SendReceipt(tOCB* message, int32_t kind, const tClientRec* reader,
                 const uint8_t* readerName);
