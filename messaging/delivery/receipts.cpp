/*
 * Builds short notices and hands them to delivery directly. AdminMail and SendReceipt follow the
 * same path: resolve the addressee, open a notice block with InitMsgCB, format the text into it,
 * and pass it to SendNDN. They differ in the addressee, which is the administrator found by
 * GetAdminNameID or the sender recorded in the message's header. The hooks in gServices are read
 * at each look-up, so they must be installed before the first notice that needs them.
 */
#include "messaging/delivery/receipts.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "base/text/zqresource.h"
#include "base/time/zqdatetext.h"
#include "messaging/delivery/deliver.h"
#include "messaging/notices/msgcb.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odsearch.h"
#include "postoffice/server/sysprofile.h"
#include "store/io/openobj.h"
#include "store/names/subject.h"
#include "store/record/document.h"
#include "store/record/storeenv.h"
#include "task/zqtask.h"

namespace {

tReceiptServices gServices;

constexpr int16_t kPrefixDelivered = 23;
constexpr int16_t kPrefixRouted = 24;
constexpr int32_t kReaderNameMax = 23;

}  // namespace

void SetReceiptServices(const tReceiptServices& services) { gServices = services; }
const tReceiptServices& ReceiptServices() { return gServices; }

int GetAdminNameID(tNameID* out) {
  tClientRec record{};
  int32_t match = 0;
  int32_t error = 0;
  if (SysProfile.adminCID != 0) {
    error = FindCID(SysProfile.adminCID, &match, &record, 0);
  } else {
    // Starts empty, so a missing hook and a hook that names nobody both end in 1003.
    uint8_t userID[16] = {0};
    if (gServices.adminUserID != nullptr) gServices.adminUserID(userID);
    if (userID[0] == 0) return kAdminNotFound;
    error = FindUser(userID, &match, &record, 0);
  }
  if (error != 0) return int(error);
  // A look-up without an error can still have matched no record or several; out is filled only for
  // a single match.
  if (match != kMatchSingle) return kAdminNotFound;
  CRtoNameID(record, out);
  return 0;
}

int AdminMail(int16_t list, const uint8_t* subject, const tNameID* sender, int32_t icon,
              const char* format, ...) {
  tNameID admin;
  if (int error = GetAdminNameID(&admin)) return error;
  uint8_t title[256] = {0};
  if (subject != nullptr) std::memcpy(title, subject, size_t(subject[0]) + 1);
  else ZQGetIndString(title, list, 1);
  // Declared outside the branch because format points into it until vMsgPrintf has run.
  std::string joined;
  if (format == nullptr) {
    char part[256] = {0};
    ZQGetIndString(part, list, 2);
    joined = part;
    // Emptied so that the second read does not start with entry 2's text still in the buffer.
    part[0] = 0;
    ZQGetIndString(part, list, 3);
    joined += part;
    format = joined.c_str();
  }
  tNameID from;
  if (sender != nullptr) from = *sender;
  else MakeSystemNameID(kAdminSenderString, &from);
  tQVMsgCB block;
  InitMsgCB(&block, admin, nullptr, nullptr, from, title, 0, 0, icon);
  va_list args;
  // With a null format, the arguments must match the placeholders of entries 2 and 3 taken
  // together, in that order.
  va_start(args, format);
  (void)vMsgPrintf(&block, format, args);
  va_end(args);
  SendNDN(&block);
  return 0;
}

void SendReceipt(tOCB* message, int32_t kind, const tClientRec* reader,
                 const uint8_t* readerName) {
  if (message == nullptr || message->ofr == nullptr) return;
  const tDocHeader* header = message->ofr->Doc();
  // Read and rejected receipts share the general receipt prefix.
  const int16_t prefix = kind == kReceiptDelivered ? kPrefixDelivered
                         : kind == kReceiptRouted  ? kPrefixRouted
                                                   : kPrefixReceipt;
  uint8_t subject[256] = {0};
  PrefixSubject(header->Subject(), header->Charset(), subject, StoreCharset(), prefix, nullptr);
  // Shortens the subject by its length byte alone; the bytes behind it stay but no longer count.
  if (subject[0] > 81) subject[0] = 81;
  tNameID to;
  GetClassicNameID(*header, &to);
  tNameID office;
  MakeSystemNameID(kReceiptSenderString, &office);
  tQVMsgCB block;
  InitMsgCB(&block, to, nullptr, message, office, subject, 0, 0, kIconReceipt);
  uint8_t name[256] = {0};
  if (reader != nullptr) FormatName(*reader, name, kReaderNameMax);
  else if (readerName != nullptr) std::memcpy(name, readerName, size_t(readerName[0]) + 1);
  // Applies the limit to readerName as well, which was copied at full length. With neither source
  // given the name stays empty.
  if (name[0] > kReaderNameMax) name[0] = kReaderNameMax;
  const uint32_t now = ZQTaskRoughDateTime(nullptr);
  uint8_t date[64] = {0};
  uint8_t time[64] = {0};
  ZQDateString(now, kZQAbbrevDate, date);
  ZQTimeString(now, 1, time);
  char text[256] = {0};
  // The kind is also the entry number, and the entry serves as the format, so it must take name,
  // date and time in this order.
  ZQGetIndString(text, kReceiptTextList, int16_t(kind));
  (void)MsgPrintf(&block, text, name, date, time);
  SendNDN(&block);
}
