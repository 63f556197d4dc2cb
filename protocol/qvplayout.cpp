// The field tables of every request and reply code. Offsets are from the record's start; every
// field not added here is a byte, a byte array or text and keeps its bytes.
#include "protocol/qvplayout.h"

#include <initializer_list>

#include "base/mem/zqbyteorder.h"
#include "protocol/qvprecord.h"
#include "store/record/objtypes.h"

namespace {

// Reads the steering words of a record in its present byte order.
struct tSteering {
  const uint8_t* record;
  bool wireOrder;
  int16_t Word(int offset) const {
    return int16_t(wireOrder ? ZQGetBE16(record + offset) : ZQGetLE16(record + offset));
  }
  uint8_t Byte(int offset) const { return record[offset]; }
};

void AddWords(tQVPLayout* layout, std::initializer_list<int> offsets, int width = 2) {
  for (int offset : offsets) layout->Add(offset, width);
}

// tMacFileInfo (58 bytes): file type, creator, Finder flags, Str31 name, four further numbers.
void AddMacFileInfo(tQVPLayout* layout, int at) {
  layout->Add(at + 0, 4);
  layout->Add(at + 4, 4);
  layout->Add(at + 8, 2);
  for (int offset : {42, 46, 50, 54}) layout->Add(at + offset, 4);
}

// tFileInfo (86 bytes).
void AddFileInfo(tQVPLayout* layout, int at) {
  layout->Add(at + 2, 4);
  for (int offset : {8, 10, 12, 14}) layout->Add(at + offset, 2);
  for (int offset : {70, 74, 78, 82}) layout->Add(at + offset, 4);
}

// The object information of an open reply by object type, from base offset `at`. The access
// list's word at +10 is converted only in the replies of codes 7, 60 and 62.
void AddObjectInfo(tQVPLayout* layout, int at, uint8_t objType, bool aclWordAt10) {
  switch (objType) {
    case kObjDeskTop: case kObjConf: case kObjFolder: case kObjEF: case kObjSearch:
    case kObjMailBox:
      // +12 (view flags) and +14 (item width) stay in the server's own order.
      for (int offset : {0, 2, 4, 6, 8, 10, 16}) layout->Add(at + offset, 2);
      break;
    case kObjConfItem: case kObjMessage: case kObjText: case kObjForm: case kObjSysInfo:
    case kObjFormDoc: case kObjDocument: case kObjArchive: case kObjPermS: case kObjTempS:
      layout->Add(at + 0, 2);
      layout->Add(at + 2, 2);
      layout->Add(at + 4, 4);
      for (int offset : {8, 10, 12, 14, 16}) layout->Add(at + offset, 2);
      break;
    case kObjACL:
      layout->Add(at + 2, 2);
      layout->Add(at + 4, 2);
      layout->Add(at + 6, 4);
      if (aclWordAt10) layout->Add(at + 10, 2);
      break;
    case kObjHistory:
      layout->Add(at + 0, 2);
      break;
    default:
      break;
  }
}

// Object data (code 8), the same in both directions.
void AddObjectData(tQVPLayout* layout, const tSteering& steering) {
  layout->Add(ObjData::kObjID, 2);
  layout->Add(ObjData::kDataType, 2, kFieldStep);
  layout->Add(ObjData::kIndex, 2);
  const int16_t kind = steering.Word(ObjData::kDataType);
  if (QVPIsBlockKind(kind)) {
    layout->Add(ObjData::kDataSize, 2, kFieldBlockSize);
    return;
  }
  switch (kind) {
    case 1:  // listing entry: date, coordinates, icon, size (the list flags at 14 stay bytes)
      layout->Add(10, 4);
      AddWords(layout, {16, 18, 20, 22});
      break;
    case 3:  // envelope; the name records behind it are packed by their sender
      layout->Add(8, 4);
      AddWords(layout, {12, 14});
      break;
    case 4: case 5: case 14: case 34:
    case 55: case 56: case 57: case 58: case 59: case 60:
    case 61: case 62: case 63: case 64: case 65: case 66:
      layout->Add(8, 2);
      break;
    case 7:  // attachment record
      layout->Add(10, 4);
      AddWords(layout, {16, 18, 20, 22});
      layout->Add(64, 4);
      layout->Add(68, 4);
      break;
    case 11: case 33: case 21:  // user records, history record
      layout->Add(10, 4);
      break;
    case 19: case 29: case 30:  // access-list records
      layout->Add(34, 4);
      break;
    case 22: {  // chat data
      layout->Add(8, 2, kFieldStep);
      layout->Add(10, 2);
      const int16_t operation = steering.Word(8);
      if (operation == 8 || operation == 9) layout->Add(12, 4);
      if (operation == 11) layout->Add(12, 2);
      break;
    }
    case 26:  // session information; the extended form adds ten 64-bit numbers
      layout->Add(10, 2);
      if (steering.Byte(ObjData::kSessionFormMarker) != 0) {
        for (int i = 0; i < 10; ++i) layout->Add(112 + 8 * i, 8);
      }
      break;
    case 27:
      AddFileInfo(layout, 8);
      break;
    case 43:
      AddFileInfo(layout, 8);
      AddMacFileInfo(layout, 94);
      break;
    case 45:
      layout->Add(8, 2);
      layout->Add(10, 4);
      break;
    default:
      break;
  }
}

// The statistics entries of server control 14 from `at`, `count` of them (bounded to 64).
void AddStatsEntries(tQVPLayout* layout, int at, int16_t count) {
  const int entries = count < 0 ? 0 : count > ControlStats::kMaxEntries ? ControlStats::kMaxEntries : count;
  for (int i = 0; i < entries; ++i) {
    layout->Add(at + ControlStats::kEntrySize * i, 2);
    layout->Add(at + ControlStats::kEntrySize * i + 2, 8);
  }
}

}  // namespace

void QVPRequestLayout(const uint8_t* record, int code, bool wireOrder, tQVPLayout* layout) {
  const tSteering steering{record, wireOrder};
  layout->count = 0;
  switch (code) {
    case 4:  // login; the protocol version at 30 is written by the packer
      layout->Add(30, 2, kFieldStep);
      AddWords(layout, {32, 34, 36, 38});
      break;
    case 7:
      AddWords(layout, {0, 2, 4});
      break;
    case 8:
      AddObjectData(layout, steering);
      break;
    case 9: {  // update
      layout->Add(0, 2);
      layout->Add(2, 2, kFieldStep);
      layout->Add(4, 2);
      const int16_t kind = steering.Word(2);
      if (QVPIsFormField(kind)) {
        layout->Add(6, 2, kFieldStep);
        layout->Add(8, 2, kFieldStep);
        break;
      }
      switch (kind) {
        case 1: case 2:  // list information from 6
          layout->Add(8, 4);
          AddWords(layout, {14, 16, 18, 20});
          break;
        case 3:
          layout->Add(44, 2);
          break;
        case 6: case 12: case 20: case 32: case 36: case 41: case 42: case 44: case 67:
          layout->Add(6, 4, kFieldStep);
          layout->Add(10, 2, kFieldStep);
          break;
        case 15: case 16: case 48:
          layout->Add(6, 2);
          break;
        case 17:
          AddWords(layout, {6, 8, 10, 12});
          break;
        case 18:
          AddWords(layout, {8, 10});
          layout->Add(12, 4);
          break;
        case 29:
          layout->Add(6, 4);
          break;
        default:
          break;
      }
      break;
    }
    case 10: {  // insert
      layout->Add(0, 2);
      layout->Add(2, 2, kFieldStep);
      layout->Add(4, 2);
      const int16_t kind = steering.Word(2);
      if (kind == 12 || kind == 13) {
        layout->Add(6, 2, kFieldStep);
      } else if (kind == 21) {
        layout->Add(8, 4, kFieldStep);
      } else {
        layout->Add(6, 4, kFieldStep);
        layout->Add(10, 2, kFieldStep);
      }
      break;
    }
    case 11: {  // delete
      layout->Add(0, 2);
      layout->Add(2, 2, kFieldStep);
      const int16_t kind = steering.Word(2);
      if (kind == 1 || kind == 7 || QVPIsFormField(kind)) {
        layout->Add(4, 2);
      } else if (kind == 6 || kind == 12 || kind == 36) {
        layout->Add(4, 4);
        layout->Add(8, 2);
        layout->Add(10, 4);
      }
      break;
    }
    case 12: case 18:
      layout->Add(0, 2);
      break;
    case 13:  // create
      AddWords(layout, {26, 28, 30, 32, 34, 36, 38, 42, 44, 46, 48});
      break;
    case 15: case 16: case 17:
      AddWords(layout, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22});
      break;
    case 19: case 29: case 55: case 57:
      AddWords(layout, {0, 2});
      break;
    case 20:
      AddWords(layout, {0, 2});
      AddWords(layout, {4, 8, 12}, 4);
      break;
    case 21: case 27:
      AddWords(layout, {0, 2, 4});
      AddMacFileInfo(layout, 6);
      break;
    case 22:
      AddWords(layout, {0, 2, 6});
      layout->Add(8, 4);
      break;
    case 24: case 25:
      AddWords(layout, {0, 2, 4});
      break;
    case 26:
      AddWords(layout, {0, 2, 4});
      layout->Add(6, 4);
      break;
    case 30: case 59:
      AddWords(layout, {0, 2, 4});
      break;
    case 34:
      AddWords(layout, {0, 2, 4, 6});
      break;
    case 50:  // auto-registration; the protocol version at its odd offset 29
      layout->Add(29, 2, kFieldStep);
      break;
    case 51:  // connect
      AddWords(layout, {10, 12, 18});
      layout->Add(14, 4);
      break;
    case 52:
      AddWords(layout, {42, 44, 48, 50});
      layout->Add(52, 4);
      break;
    case 53: {  // server control
      layout->Add(0, 2, kFieldStep);
      switch (steering.Word(0)) {
        case 0:
          layout->Add(2, 4);
          break;
        case 5:
          AddWords(layout, {2, 4});
          break;
        case 13:
          layout->Add(2, 2);
          layout->Add(4, 4);
          break;
        case ControlStats::kControlStatistics:
          AddWords(layout, {2, 4, 6});
          layout->Add(ControlStats::kRequestCount, 2, kFieldStep);
          AddStatsEntries(layout, 10, steering.Word(ControlStats::kRequestCount));
          break;
        default:
          break;
      }
      break;
    }
    case 56:
      layout->Add(34, 2);
      break;
    case 58: {  // chat
      layout->Add(0, 2);
      layout->Add(2, 2, kFieldStep);
      const int16_t operation = steering.Word(2);
      if (operation == 8 || operation == 9) layout->Add(4, 4);
      if (operation == 11) layout->Add(4, 2);
      break;
    }
    case 61:
      layout->Add(2, 2);
      break;
    case 63:
      AddWords(layout, {0, 2, 4});
      break;
    case 64: case 65:
      AddWords(layout, {2, 4});
      break;
    case 66:
      AddWords(layout, {0, 2, 8, 14});
      AddWords(layout, {4, 10}, 4);
      break;
    case 68:
      layout->Add(0, 2, kFieldStep);
      layout->Add(2, 2);
      break;
    default:
      break;
  }
}

void QVPReplyLayout(const uint8_t* record, int code, bool wireOrder, tQVPLayout* layout) {
  const tSteering steering{record, wireOrder};
  layout->count = 0;
  if (code < 0 || code >= kQVPCodeCount) return;
  switch (code) {
    case 4:  // tLoginReply; bytes 24 and 25 are flag bytes
      AddWords(layout, {0, 2, 4});
      AddWords(layout, {6, 10, 14}, 4);
      AddWords(layout, {18, 20, 22, 32});
      AddWords(layout, {34, 42}, 4);
      break;
    case 5:
      layout->Add(0, 2);
      AddWords(layout, {2, 6, 10}, 4);
      break;
    case 7: case 60: case 62:  // tObjOpenReply
      AddWords(layout, {0, 4, 6});
      AddObjectInfo(layout, 8, steering.Byte(ObjOpenReply::kObjType), true);
      layout->Add(30, 4);
      layout->Add(34, 2);
      break;
    case 8:
      AddObjectData(layout, steering);
      break;
    case 9: case 10: case 11: case 13: case 15: case 16: case 17: case 24: case 25: case 26:
      AddWords(layout, {0, 2, 4});
      if (code == 13) layout->Add(6, 2);
      break;
    case 12:
      AddWords(layout, {0, 2});
      break;
    case 19:
      AddWords(layout, {0, 2, 4});
      AddWords(layout, {6, 10, 14}, 4);
      break;
    case 21: case 27:
      AddWords(layout, {0, 2, 4});
      layout->Add(6, 4);
      break;
    case 22:
      AddWords(layout, {0, 2});
      AddMacFileInfo(layout, 8);
      break;
    case 30: case 59:  // tNameValidateReply, by its form bit
      AddWords(layout, {0, 2});
      if (steering.Byte(NameValidateRecord::kReplyForm) & 0x80) {
        layout->Add(16, 4);
        layout->Add(NameValidateRecord::kReplyDataLength, 2, kFieldStep);
      }
      break;
    case 38:  // tWarnLogoff
      AddWords(layout, {0, 4});
      break;
    case 39:  // broadcast: text from the first byte, no result
      break;
    case 41:  // tListUsersReply
      AddWords(layout, {0, 2});
      AddWords(layout, {6, 10, 14, 18}, 4);
      break;
    case 51:  // connect reply
      AddWords(layout, {0, 10, 12, 14, 20});
      layout->Add(16, 4);
      break;
    case 53: {
      layout->Add(0, 2);
      layout->Add(2, 2, kFieldStep);
      const int16_t control = steering.Word(2);
      if (control == 13) {
        layout->Add(4, 2);
        layout->Add(6, 4);
      } else if (control == ControlStats::kControlStatistics) {
        layout->Add(ControlStats::kReplyCount, 2, kFieldStep);
        AddStatsEntries(layout, 12, steering.Word(ControlStats::kReplyCount));
      }
      break;
    }
    case 54:  // tNewNotify: kind, a word, the title, the list information from 28
      AddWords(layout, {0, 2});
      layout->Add(30, 4);
      AddWords(layout, {36, 38, 40, 42, 98});
      break;
    case 63: case 68:  // tObjOpenSpecial's reply: a head, then an open reply moved up by 8
      AddWords(layout, {0, 2, 4, 6, 8, 12, 14});
      AddObjectInfo(layout, 16, steering.Byte(ObjOpenReply::kObjType + ObjOpenReply::kSpecialShift),
                    false);
      layout->Add(38, 4);
      layout->Add(42, 2);
      break;
    default:  // the result alone
      layout->Add(0, 2);
      break;
  }
}
