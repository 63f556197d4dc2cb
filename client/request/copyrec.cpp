/*
 * Cuts a stream of packets into whole records, gathering header and body bytes across packet
 * borders. NextPacket lends a packet, then CopyRec is called until it answers 0. The counters
 * outlive a packet, so a record may break at any byte. An error stops delivery until InitCopyRec.
 */
#include "client/request/copyrec.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"

void CCopyRec::InitCopyRec() {
  ChuckCopyRec();
  try {
    buffer_.resize(kCopyRecInitialSize);
  } catch (const std::bad_alloc&) {
    error_ = 1002;
    return;
  }
  data_ = nullptr;
  left_ = 0;
  packetIndex_ = fieldIndex_ = 0;
  lastPacket_ = false;
  headerHave_ = 0;
  headerDone_ = false;
  id_ = 0;
  recIndex_ = 0;
  length_ = bodyHave_ = 0;
  error_ = 0;
}

void CCopyRec::ChuckCopyRec() {
  // Swapping with an empty temporary releases the storage; clear() could keep the capacity.
  std::vector<uint8_t>().swap(buffer_);
}

void CCopyRec::NextPacket(int32_t index, const uint8_t* data, int32_t count, bool last) {
  data_ = data;
  left_ = data != nullptr ? std::max(count, 0) : 0;
  packetIndex_ = index;
  fieldIndex_ = index;
  lastPacket_ = last;
}

bool CCopyRec::CheckGrowCopyRecHandle(uint32_t length) {
  if (length <= buffer_.size()) return true;
  try {
    buffer_.resize(length);
  } catch (const std::bad_alloc&) {
    ZQprintf("CopyRec ZQSetHandleSize rc = %d\n", 1002);
    error_ = 1002;
    return false;
  }
  return true;
}

int CCopyRec::CopyRec(tCopyRecord* record) {
  for (;;) {
    if (error_ != 0) return 0;
    if (!headerDone_) {
      // The first four bytes settle the form: a nonzero first word, as in 00 07 00 03, is a short
      // header (id 7, length 3), while a zero word raises the goal to 12.
      int32_t want = headerHave_ < 4 ? 4 : 12;
      if (headerHave_ >= 2 && ZQGetBE16(header_) != 0) want = 4;
      int32_t take = std::min(want - headerHave_, left_);
      if (take > 0) {
        std::memcpy(header_ + headerHave_, data_, take);
        headerHave_ += take;
        data_ += take;
        left_ -= take;
      }
      if (headerHave_ < want) return 0;
      if (want == 4 && ZQGetBE16(header_) == 0) continue;  // long form: 8 more bytes
      if (want == 4) {
        id_ = int16_t(ZQGetBE16(header_));
        length_ = ZQGetBE16(header_ + 2);
        // Taken when the header completes, so a body that continues in the next packet keeps this
        // index.
        recIndex_ = fieldIndex_;
      } else {
        id_ = int16_t(ZQGetBE16(header_ + 2));
        recIndex_ = int32_t(ZQGetBE32(header_ + 4));
        length_ = ZQGetBE32(header_ + 8);
        if (length_ > kCopyRecMaxLength) {
          error_ = 1007;
          return 0;
        }
      }
      if (!CheckGrowCopyRecHandle(length_)) return 0;
      headerDone_ = true;
      bodyHave_ = 0;
    }
    uint32_t take = std::min<uint32_t>(length_ - bodyHave_, uint32_t(left_));
    if (take > 0) {
      std::memcpy(buffer_.data() + bodyHave_, data_, take);
      bodyHave_ += take;
      data_ += take;
      left_ -= int32_t(take);
    }
    if (bodyHave_ < length_) return 0;
    // A whole record.
    headerDone_ = false;
    headerHave_ = 0;
    uint32_t length = length_;
    int16_t id = id_;
    id_ = 0;
    length_ = bodyHave_ = 0;
    if (id == 50) {
      // Consumed here, never delivered. The two-byte form is sign-extended, so FF FF gives -1;
      // other lengths leave the index alone.
      if (length == 2) fieldIndex_ = int16_t(ZQGetBE16(buffer_.data()));
      else if (length == 4) fieldIndex_ = int32_t(ZQGetBE32(buffer_.data()));
      continue;
    }
    if (length == 0) {
      error_ = 1019;
      return 0;
    }
    record->id = id;
    record->fieldIndex = recIndex_;
    record->body = buffer_.data();
    record->length = int32_t(length);
    record->last = lastPacket_ && left_ == 0;
    return 1;
  }
}
