// Harness of the retrieval tests: a test post office with a logged-in session whose replies are
// captured from the engine's reply routine, and containers and documents made on it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "seams/server/engineseam.h"
#include "seams/transport/transportseam.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/retrieve/objdata.h"
#include "store/retrieve/retrieval.h"
#include "store/retrieve/retrservices.h"
#include "tests/store/storepo.h"

namespace retrtest {

// The header is three little-endian words at 0, 2 and 4: object, data type, index. U16 does not
// check its offset against the size, so a caller has to stay inside the record.
struct Reply {
  int16_t code = 0;
  int32_t packedLength = -1;  // -1: sent with SendReply
  std::vector<uint8_t> bytes;
  int16_t ObjID() const { return int16_t(ZQGetLE16(bytes.data())); }
  int16_t DataType() const { return int16_t(ZQGetLE16(bytes.data() + 2)); }
  int16_t Index() const { return int16_t(ZQGetLE16(bytes.data() + 4)); }
  uint16_t U16(size_t at) const { return ZQGetLE16(bytes.data() + at); }
};

// One list serves the whole test program, as the static of an inline function is shared between
// source files. It outlives a test, hence the clearing in SetUp.
inline std::vector<Reply>& Captured() {
  static std::vector<Reply> replies;
  return replies;
}

inline int CaptureReply(uint32_t, int16_t code, const uint8_t* record, int32_t packedLength) {
  Reply reply;
  reply.code = code;
  reply.packedLength = packedLength;
  // The whole fixed-size record is copied, whatever packedLength says, so a reply stays readable
  // after the sender's record is gone.
  reply.bytes.assign(record, record + kReplyRecordSize);
  Captured().push_back(reply);
  return 0;
}

inline uint32_t gPacketSize = 1024;
inline uint32_t PacketSize(uint32_t) { return gPacketSize; }

class RetrTest : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    Captured().clear();
    gPacketSize = 1024;
    EngineSetReplyProc(&CaptureReply);
    TransportSetPacketSizeProc(&PacketSize);
    SetRetrServices(tRetrServices{});
    session_ = tSessionRec{};
    session_.sessNum = 1;
    session_.state = kSessLoggedIn;
    session_.qvpLink = 77;
    session_.clientBuild = 7000;
    session_.clientKind = 3;
    session_.clientID = 501;
    // The code under test reaches the session through sgd, so a test can change session_ directly,
    // as with clientBuild. TearDown clears the pointer before the fixture goes away.
    sgd = &session_;
  }
  void TearDown() override {
    sgd = nullptr;
    EngineSetReplyProc(nullptr);
    TransportSetPacketSizeProc(nullptr);
    SetRetrServices(tRetrServices{});
    StorePOTest::TearDown();
  }

  // A folder "name" in the post office folder with `count` message items named "Item n".
  tOCB* MakeContainer(const std::string& name, int32_t count) {
    tOLink link = Link(kFidPostOffice, name, kObjFolder);
    tOCB* box = nullptr;
    int32_t index = -1;
    EXPECT_EQ(ObjCreate(&link, nullptr, &box, &index, 0, 0), 0);
    if (box == nullptr) return nullptr;
    _OFR* r = box->ofr;
    std::vector<uint8_t> items(size_t(count) * kItemFixedSize);
    for (int32_t i = 0; i < count; ++i) {
      tItemRec item;
      int32_t stats = 0;
      const std::string text = "Item " + std::to_string(i);
      // The length byte comes first, so "Item " and the number must fit in the other 31 bytes.
      uint8_t itemName[32] = {uint8_t(text.size())};
      std::memcpy(itemName + 1, text.data(), text.size());
      EXPECT_EQ(NewItemRec(kObjMessage, itemName, nullptr, r->Dir(), &item, &stats, 0, 2900000000u), 0);
      std::memcpy(items.data() + size_t(i) * kItemFixedSize, item.bytes, kItemFixedSize);
    }
    // The items go to the file in one piece at ItemsStart, then the header with the new count;
    // until that second write the header on the disk does not count them. The caller gets the OCB
    // open and has to close it.
    EXPECT_EQ(ObjWrite(r, int32_t(r->Dir()->ItemsStart()), int32_t(items.size()), items.data()), 0);
    r->Dir()->SetDocCount(uint16_t(count));
    EXPECT_EQ(ObjWrite(r, 0, int32_t(kDirHeaderSize), r->header), 0);
    return box;
  }

  // Queues the OCB for retrieval as the open handler does.
  void Queue(tOCB* ocb, int32_t clientObjID) {
    InitOCBRetrieval(ocb, 1);
    // The ID is set before LinkQ, so the OCB enters the queue with it in place.
    ocb->clientObjID = clientObjID;
    LinkQ(ocb);
  }

  void Close(tOCB* ocb) {
    UnlinkOpen(ocb);
    EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
  }

  tSessionRec session_;
};

}  // namespace retrtest
