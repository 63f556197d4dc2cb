// Reassembly of form-data records that span packets (object-data kinds 20 and 44).
//
// A stream of records arrives in packets. Each record starts with a header, every number
// big-endian:
//   short form, 4 bytes:  record id (16-bit, not 0), body length (16-bit)
//   long form, 12 bytes:  0 (16-bit), record id (16-bit), field index (32-bit), body length
//                         (32-bit)
// then the body. A short-form record takes its field index from the packet's index word, or from
// the last record of id 50 (whose 2- or 4-byte body is a field index) in the packet.
//
// The record buffer starts at 1056 bytes and grows to a record's stated length, which is checked
// first: a long-form length above kCopyRecMaxLength stops the stream with 1007, so a peer cannot
// make the client allocate more than that.
//
// Threads: one task at a time.
#pragma once

#include <cstdint>
#include <vector>

// The largest record body accepted.
constexpr uint32_t kCopyRecMaxLength = 16u * 1024 * 1024;
constexpr int32_t kCopyRecInitialSize = 1056;

// A delivered record: its id, field index, body and whether it ends the stream.
struct tCopyRecord {
  int16_t id = 0;
  int32_t fieldIndex = 0;
  const uint8_t* body = nullptr;  // valid until the next CopyRec or InitCopyRec
  int32_t length = 0;
  bool last = false;
};

class CCopyRec {
 public:
  CCopyRec() { InitCopyRec(); }

  // Back to the start: no partial record, no error, a 1056-byte buffer.
  void InitCopyRec();
  // Frees the buffer (the state stays stopped until InitCopyRec).
  void ChuckCopyRec();
  // The next packet's data (count bytes, kept by the caller until CopyRec answers 0), its index
  // word and whether it is the last packet of the stream.
  void NextPacket(int32_t index, const uint8_t* data, int32_t count, bool last);
  // 1 with *record when a whole record is ready; 0 when the packet is used up (a partial record
  // is kept for the next packet) or the stream has stopped with an error.
  int CopyRec(tCopyRecord* record);

  // 0, or the error that stopped the stream: 1019 (a record of length 0), 1007 (a stated length
  // above the limit), 1002 (no memory).
  int16_t Error() const { return error_; }
  // Bytes of an unfinished record gathered so far (header included); 0 between records.
  int32_t Pending() const { return headerHave_ + bodyHave_; }
  int16_t PendingID() const { return id_; }
  uint32_t PendingLength() const { return length_; }
  int32_t Capacity() const { return int32_t(buffer_.size()); }

 private:
  bool CheckGrowCopyRecHandle(uint32_t length);

  std::vector<uint8_t> buffer_;
  const uint8_t* data_ = nullptr;
  int32_t left_ = 0;  // bytes of the current packet not yet read
  int32_t packetIndex_ = 0;
  int32_t fieldIndex_ = 0;
  bool lastPacket_ = false;
  uint8_t header_[12] = {};
  int32_t headerHave_ = 0;
  bool headerDone_ = false;
  int16_t id_ = 0;
  int32_t recIndex_ = 0;
  uint32_t length_ = 0;
  uint32_t bodyHave_ = 0;
  int16_t error_ = 0;
};
