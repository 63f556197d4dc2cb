#include "protocol/qvppack.h"

#include <cstring>
#include <initializer_list>

#include "base/format/zqprintf.h"
#include "base/mem/zqbyteorder.h"

namespace {

constexpr int kDamaged = 1007;
// Object data to clients older than this carry a one-byte count and flag per block.
constexpr int32_t kFirstWordBlockClient = 2400;
// Object data from servers of this version or older arrive in that old form.
constexpr int32_t kLastOldBlockServer = 2440;
// Session information may come in its extended form from servers of this version on.
constexpr int32_t kFirstExtendedSessionServer = 10178;
// The old form of a file-data insert (code 10, kinds 12 and 13) from clients older than this.
constexpr int32_t kFirstWordInsertClient = 2400;

int16_t HostWord(const uint8_t* record, int offset) { return int16_t(ZQGetLE16(record + offset)); }

// Moves the length-prefixed texts at `slots` of the host record one after the other into
// `destination` from `at`; answers the position after the last.
int Compact(const uint8_t* record, std::initializer_list<int> slots, int at, uint8_t* destination) {
  for (int slot : slots) {
    const int size = record[slot] + 1;
    std::memmove(destination + at, record + slot, size_t(size));
    at += size;
  }
  return at;
}

bool IsOpWithText(int16_t operation) { return operation == 0 || operation == 3 || operation == 13; }

// The packed length of object data, compacting its texts into `destination` (which holds the
// converted record) where the kind says so.
int32_t ObjDataLength(const uint8_t* record, uint8_t* destination) {
  const int16_t kind = HostWord(record, ObjData::kDataType);
  if (QVPIsBlockKind(kind)) return 10 + (ZQGetLE16(record + ObjData::kDataSize) & ObjData::kCountMask);
  switch (kind) {
    case 1:
      return Compact(record, {24, 48}, 24, destination);
    case 7:
      return 132;
    case 9: case 23:
      return 9 + record[8];
    case 10:
      return 21 + record[11];
    case 11:
      return Compact(record, {14, 43, 64, 86}, 14, destination);
    case 19: case 29: case 30:
      return 38;
    case 21:
      return 23 + record[14];
    case 22: {
      const int16_t operation = HostWord(record, 8);
      if (IsOpWithText(operation)) return 13 + record[12];
      if (operation == 8 || operation == 9) return 16;
      if (operation == 11) return 14;
      return 12;
    }
    case 24:
      return 8;
    case 25:
      return 64;
    case 26: {
      if (record[ObjData::kSessionFormMarker] == 0) {
        // The 76 bytes after the texts are sent but mean nothing: they go out as zeros.
        // Texts longer than their slots push the end past the record: the length is then
        // refused as too large, and nothing is written beyond the record.
        const int end = Compact(record, {18, 42, 58, 90}, 18, destination);
        const int room = int(kQVPRecordSize) - end;
        if (room > 0) std::memset(destination + end, 0, size_t(room < 76 ? room : 76));
        return end + 76;
      }
      uint8_t numbers[80];  // already in wire order; the texts may move over them
      std::memcpy(numbers, destination + 112, sizeof numbers);
      const int end = Compact(record, {16, 48}, 16, destination);
      std::memcpy(destination + end, numbers, sizeof numbers);
      return end + 80;
    }
    case 27:
      return 94;
    default:  // 43 and every kind of a fixed size
      return QVPSizes[8].reply;
  }
}

int32_t ReplyLength(int code, const uint8_t* record, uint8_t* destination) {
  switch (code) {
    case 4:
      return 47 + record[46];
    case 8:
      return ObjDataLength(record, destination);
    case 19:
      return 35 + record[34];
    case 30: case 59:
      if (record[NameValidateRecord::kReplyForm] & 0x80) {
        return 25 + record[24] + HostWord(record, NameValidateRecord::kReplyDataLength);
      }
      return 10 + record[9];
    default:
      return QVPSizes[code].reply;
  }
}

int32_t RequestLength(int code, const uint8_t* record, uint8_t* destination) {
  switch (code) {
    case 9: {
      const int16_t kind = HostWord(record, 2);
      if (QVPIsFormField(kind)) return 10 + HostWord(record, 8);
      switch (kind) {
        case 6: case 12: case 20: case 32: case 36: case 41: case 42: case 44: case 67:
          return 12 + HostWord(record, 10);
        case 1:
          return Compact(record, {22, 46}, 22, destination);
        case 3:
          return 46;
        case 8: case 9:
          return 7 + record[6];
        case 15: case 16: case 48:
          return 8;
        case 17:
          return 16;
        case 29:
          return 10;
        default:
          return QVPSizes[9].request;
      }
    }
    case 10: {
      const int16_t kind = HostWord(record, 2);
      if (kind == 12 || kind == 13) return 8 + (ZQGetLE16(record + 6) & ObjData::kCountMask);
      if (kind == 6 || kind == 32 || kind == 35 || kind == 36 || kind == 42 || QVPIsFormField(kind)) {
        return 12 + HostWord(record, 10);
      }
      return QVPSizes[10].request;
    }
    case 20:
      return 32;
    case 30: case 59:
      return 11 + record[10];
    case 58: {
      const int16_t operation = HostWord(record, 2);
      if (IsOpWithText(operation)) return 5 + record[4];
      if (operation == 8 || operation == 9) return 8;
      if (operation == 11) return 6;
      return 4;
    }
    case 63:
      return 15 + record[14];
    case 68:
      return 4 + HostWord(record, 0);
    default:
      return QVPSizes[code].request;
  }
}

int32_t CheckedLength(int code, int32_t length) {
  if (length < 0 || length > kQVPRecordSize) {
    ZQprintf("QVP: PACKET TOO LARGE [%d,%d]\n", int32_t(code), length);
    return 0;
  }
  return length;
}

// What an inbound record announces, read from its wire bytes: the record's steering words
// read as zero when they were not received (as the unpacked record holds them), and every
// count, length and text checked to lie within the received bytes.
class tInbound {
 public:
  tInbound(const uint8_t* source, int32_t received) : source_(source), received_(received) {}
  bool ok() const { return ok_; }
  int16_t Steer(int offset) const {
    return offset + 2 <= received_ ? int16_t(ZQGetBE16(source_ + offset)) : 0;
  }
  uint8_t SteerByte(int offset) const { return offset < received_ ? source_[offset] : 0; }
  // A length byte; it must have been received.
  int Length(int offset) {
    if (offset >= received_) return Fail();
    return source_[offset];
  }
  // A signed 16-bit count or length word; it must have been received and not be negative.
  int Count(int offset) {
    if (offset + 2 > received_) return Fail();
    const int16_t value = int16_t(ZQGetBE16(source_ + offset));
    if (value < 0) return Fail();
    return value;
  }
  // The byte count of a dataSize word (its low 15 bits); it must have been received.
  int BlockCount(int offset) {
    if (offset + 2 > received_) return Fail();
    return ZQGetBE16(source_ + offset) & ObjData::kCountMask;
  }
  // Texts moved together from `at`: each must lie within the received bytes. Answers the end.
  int Texts(int at, int count) {
    for (int i = 0; i < count && ok_; ++i) at += 1 + Length(at);
    Need(at);
    return at;
  }
  void Need(int64_t end) {
    if (end > received_) ok_ = false;
  }
  int Fail() {
    ok_ = false;
    return 0;
  }

 private:
  const uint8_t* source_;
  int32_t received_;
  bool ok_ = true;
};

void CheckObjData(tInbound* in, int32_t version) {
  const int16_t kind = in->Steer(ObjData::kDataType);
  if (QVPIsBlockKind(kind)) {
    if (version <= kLastOldBlockServer) {
      in->Need(10 + in->Length(9));
    } else {
      in->Need(10 + in->BlockCount(ObjData::kDataSize));
    }
    return;
  }
  switch (kind) {
    case 1:
      in->Texts(24, 2);
      break;
    case 9: case 23:
      in->Texts(8, 1);
      break;
    case 10:
      in->Texts(11, 1);
      break;
    case 11:
      in->Texts(14, 4);
      break;
    case 21:
      in->Texts(14, 1);
      break;
    case 22:
      if (IsOpWithText(in->Steer(8))) in->Texts(12, 1);
      break;
    case 26:
      if (version >= kFirstExtendedSessionServer && in->SteerByte(ObjData::kSessionFormMarker) != 0) {
        in->Need(in->Texts(16, 2) + 80);
      } else {
        in->Texts(18, 4);
      }
      break;
    default:
      break;
  }
}

void CheckControlStats(tInbound* in, int countAt) {
  const int count = in->Count(countAt);
  if (count > ControlStats::kMaxEntries) in->Fail();
  in->Need(countAt + 2 + ControlStats::kEntrySize * count);
}

bool CheckRequest(int code, const uint8_t* source, int32_t received, int32_t clientVersion) {
  tInbound in(source, received);
  switch (code) {
    case 8:
      CheckObjData(&in, kQVPCurrentVersion);
      break;
    case 9: {
      const int16_t kind = in.Steer(2);
      if (QVPIsFormField(kind)) {
        in.Need(10 + in.Count(8));
        break;
      }
      switch (kind) {
        case 6: case 12: case 20: case 32: case 36: case 41: case 42: case 44: case 67:
          in.Need(12 + in.Count(10));
          break;
        case 1:
          in.Texts(22, 2);
          break;
        case 8: case 9:
          in.Texts(6, 1);
          break;
        default:
          break;
      }
      break;
    }
    case 10: {
      const int16_t kind = in.Steer(2);
      if (kind == 12 || kind == 13) {
        if (clientVersion < kFirstWordInsertClient) {
          in.Need(8 + in.Length(6));
        } else {
          in.Need(8 + in.BlockCount(6));
        }
      } else if (kind != 21) {
        // Every other kind announces its data with a byte count at 10, also when the record
        // goes at its full size.
        in.Need(12 + in.Count(10));
      }
      break;
    }
    case 30: case 59:
      in.Texts(10, 1);
      break;
    case 53:
      if (in.Steer(0) == ControlStats::kControlStatistics) CheckControlStats(&in, ControlStats::kRequestCount);
      break;
    case 58:
      if (IsOpWithText(in.Steer(2))) in.Texts(4, 1);
      break;
    case 63:
      in.Texts(14, 1);
      break;
    case 68:
      in.Need(4 + in.Count(0));
      break;
    default:
      break;
  }
  return in.ok();
}

bool CheckReply(int code, const uint8_t* source, int32_t received, int32_t serverVersion) {
  tInbound in(source, received);
  switch (code) {
    case 4:
      in.Texts(46, 1);
      break;
    case 8:
      CheckObjData(&in, serverVersion);
      break;
    case 19:
      in.Texts(34, 1);
      break;
    case 30: case 59:
      if (in.SteerByte(NameValidateRecord::kReplyForm) & 0x80) {
        in.Need(in.Texts(24, 1) + in.Count(NameValidateRecord::kReplyDataLength));
      } else {
        in.Texts(9, 1);
      }
      break;
    case 53:
      if (in.Steer(2) == ControlStats::kControlStatistics) CheckControlStats(&in, ControlStats::kReplyCount);
      break;
    default:
      break;
  }
  return in.ok();
}

// Puts the compacted texts of the source back into their slots of the record, clearing the
// rest of the record from the first slot on (the slots' unused bytes and the bytes after the
// texts are not significant). The texts were checked against the received bytes.
int Expand(const uint8_t* source, int at, std::initializer_list<int> slots, uint8_t* record) {
  std::memset(record + *slots.begin(), 0, size_t(kQVPRecordSize - *slots.begin()));
  for (int slot : slots) at = int(UnpackStr(record + slot, source + at) - source);
  return at;
}

void ExpandObjData(const uint8_t* source, int16_t kind, int32_t version, uint8_t* record) {
  switch (kind) {
    case 1:
      Expand(source, 24, {24, 48}, record);
      break;
    case 11:
      Expand(source, 14, {14, 43, 64, 86}, record);
      break;
    case 26:
      if (version >= kFirstExtendedSessionServer && record[ObjData::kSessionFormMarker] != 0) {
        uint8_t numbers[80];
        const int end = Expand(source, 16, {16, 48}, record);
        std::memcpy(numbers, source + end, sizeof numbers);
        std::memcpy(record + 112, numbers, sizeof numbers);
      } else {
        // Read as the short form: its marker byte is zero, whatever an older peer put there.
        // The last text is read without the character-set hook.
        std::memset(record + 18, 0, size_t(kQVPRecordSize - 18));
        int at = 18;
        for (int slot : {18, 42, 58}) at = int(UnpackStr(record + slot, source + at) - source);
        UnpackRawStr(record + 90, source + at);
        record[ObjData::kSessionFormMarker] = 0;
      }
      break;
    default:
      break;
  }
}

void UnpackObjData(const uint8_t* source, int32_t received, int32_t version, uint8_t* record) {
  QVPreConvertReply(record, 8, tQVPDirection::kInbound, version);
  const int16_t kind = HostWord(record, ObjData::kDataType);
  ExpandObjData(source, kind, version, record);
  if (QVPIsBlockKind(kind) && version <= kLastOldBlockServer) {
    // The old form: byte 8 non-zero on the last block, byte 9 the count.
    const uint8_t last = received > 8 ? source[8] : 0;
    const uint8_t count = received > 9 ? source[9] : 0;
    ZQPutLE16(record + ObjData::kDataSize, uint16_t((last ? ObjData::kLastBlock : 0) | count));
  }
}

}  // namespace

void PackReply(int code, const tReplyData& record, uint8_t* destination, int32_t givenLength,
               int32_t* length, int32_t clientVersion) {
  if (code < 0 || code >= kQVPCodeCount) {
    *length = 0;
    return;
  }
  const uint8_t* host = record.bytes;
  std::memcpy(destination, host, kQVPRecordSize);
  QVConvertReply(destination, code);
  int32_t packed = givenLength >= 0 ? givenLength : ReplyLength(code, host, destination);
  if (code == 8 && clientVersion < kFirstWordBlockClient) {
    const int16_t kind = HostWord(host, ObjData::kDataType);
    if (QVPIsBlockKind(kind) && !QVPIsFormField(kind)) {
      // The old form, in host order: the step below turns the two bytes round for the wire.
      const uint16_t dataSize = ZQGetLE16(host + ObjData::kDataSize);
      destination[8] = (dataSize & ObjData::kLastBlock) ? 1 : 0;
      destination[9] = uint8_t(dataSize);
    }
  }
  *length = CheckedLength(code, packed);
  QVPreConvertReply(destination, code, tQVPDirection::kOutbound, kQVPCurrentVersion);
}

void PackReq(int code, const tReqData& record, uint8_t* destination, int32_t* length) {
  if (code == 8) {
    PackReply(code, record, destination, -1, length, kQVPCurrentVersion);
    return;
  }
  if (code < 0 || code >= kQVPCodeCount) {
    *length = 0;
    return;
  }
  const uint8_t* host = record.bytes;
  std::memcpy(destination, host, kQVPRecordSize);
  QVConvertRequest(destination, code);
  if (code == 4) ZQPutLE16(destination + 30, kQVPProtocolVersion);
  if (code == 50) ZQPutLE16(destination + 29, kQVPProtocolVersion);
  *length = CheckedLength(code, RequestLength(code, host, destination));
  QVPostConvertRequest(destination, code, tQVPDirection::kOutbound);
}

int UnpackReq(int code, const uint8_t* source, int32_t received, tReqData* record,
              int32_t clientVersion) {
  if (received < 0 || received > kQVPRecordSize) return kDamaged;
  if (code == 8) return UnpackReply(code, source, received, kQVPCurrentVersion, record);
  if (code == 51 && received == QVPSizes[51].reply) {
    record->Clear();
    std::memcpy(record->bytes, source, size_t(received));
    return 0;
  }
  if (code < 0 || code >= kQVPCodeCount) {
    record->Clear();
    std::memcpy(record->bytes, source, size_t(received));
    return 0;
  }
  if (!CheckRequest(code, source, received, clientVersion)) return kDamaged;
  uint8_t* bytes = record->bytes;
  record->Clear();
  std::memcpy(bytes, source, size_t(received));
  QVPostConvertRequest(bytes, code, tQVPDirection::kInbound);
  QVConvertRequest(bytes, code);
  if (code == 9 && HostWord(bytes, 2) == 1) Expand(source, 22, {22, 46}, bytes);
  return 0;
}

int UnpackReply(int code, const uint8_t* source, int32_t received, int32_t serverVersion,
                tReplyData* record) {
  if (received < 0 || received > kQVPRecordSize) return kDamaged;
  if (code < 0 || code >= kQVPCodeCount) {
    record->Clear();
    std::memcpy(record->bytes, source, size_t(received));
    return 0;
  }
  if (!CheckReply(code, source, received, serverVersion)) return kDamaged;
  uint8_t* bytes = record->bytes;
  record->Clear();
  std::memcpy(bytes, source, size_t(received));
  if (code == 8) {
    UnpackObjData(source, received, serverVersion, bytes);
  } else {
    QVPreConvertReply(bytes, code, tQVPDirection::kInbound, serverVersion);
  }
  QVConvertReply(bytes, code);
  return 0;
}

int32_t GetFixedSize(int code) {
  if (code == 8) return ObjData::kHeader;
  ZQprintf("GetFixedSize error\n");
  return 0;
}

uint8_t* PackStr(const uint8_t* text, uint8_t* destination) {
  const size_t size = size_t(text[0]) + 1;
  std::memmove(destination, text, size);
  QVPStrToQV(destination);
  return destination + size;
}

const uint8_t* UnpackStr(uint8_t* destination, const uint8_t* source) {
  const uint8_t* next = UnpackRawStr(destination, source);
  QVPStrFromQV(destination);
  return next;
}

const uint8_t* UnpackRawStr(uint8_t* destination, const uint8_t* source) {
  const size_t size = size_t(source[0]) + 1;
  std::memmove(destination, source, size);
  return source + size;
}

uint8_t* PackShort(int16_t value, uint8_t* destination) {
  ZQPutLE16(destination, uint16_t(value));
  return destination + 2;
}

uint8_t* PackLong(int32_t value, uint8_t* destination) {
  ZQPutLE32(destination, uint32_t(value));
  return destination + 4;
}

const uint8_t* UnpackShort(int16_t* destination, const uint8_t* source) {
  *destination = int16_t(ZQGetLE16(source));
  return source + 2;
}

const uint8_t* UnpackLong(int32_t* destination, const uint8_t* source) {
  *destination = int32_t(ZQGetLE32(source));
  return source + 4;
}

uint8_t* PackData(const void* source, int32_t length, uint8_t* destination) {
  std::memmove(destination, source, size_t(length));
  return destination + length;
}

const uint8_t* UnpackData(void* destination, int32_t length, const uint8_t* source) {
  std::memmove(destination, source, size_t(length));
  return source + length;
}
