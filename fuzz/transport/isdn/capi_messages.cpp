// Arbitrary CAPI messages from the controller: the bytes are cut into messages by their own
// length words and handed to the message pump as the CAPI queue would (a DATA_B3_IND's data
// pointer set to its block, at most 2048 bytes, as the registration allows), while one line
// listens and another places a call and both keep a read waiting. Every message is answered,
// routed or dropped; nothing may crash, hang or read outside a message.
#include <capiutils.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "transport/isdn/capiline.h"

namespace {

const uint8_t* gInput = nullptr;
size_t gLeft = 0;
std::vector<uint8_t> gMessage;
uint8_t gBlock[2048];

unsigned Installed() { return 0; }
unsigned Profile(unsigned, uint8_t* buffer) {
  std::memset(buffer, 0, 64);
  buffer[0] = 2;
  buffer[2] = 2;
  return 0;
}
void Manufacturer(unsigned, uint8_t* buffer) { std::strcpy(reinterpret_cast<char*>(buffer), "Fuzz"); }
unsigned Register(unsigned, unsigned, unsigned, unsigned* id) {
  *id = 1;
  return 0;
}
unsigned Release(unsigned) { return 0; }
unsigned Put(unsigned, uint8_t*) { return 0; }
unsigned Get(unsigned, uint8_t** message) {
  if (gLeft < 2) return kCapiQueueEmpty;
  size_t length = size_t(gInput[0]) | size_t(gInput[1]) << 8;
  if (length > gLeft) length = gLeft;
  if (length < 2) length = 2;
  gMessage.assign(gInput, gInput + length);
  gInput += length;
  gLeft -= length;
  // The queue's messages are as long as their length words say.
  gMessage[0] = uint8_t(length);
  gMessage[1] = uint8_t(length >> 8);
  // The queue hands out a DATA_B3_IND with its data pointer set, both forms of it present.
  if (gMessage.size() >= 6 && gMessage[4] == CAPI_DATA_B3 && gMessage[5] == CAPI_IND) {
    if (gMessage.size() < 30) gMessage.resize(30);
    gMessage[0] = uint8_t(gMessage.size());
    gMessage[1] = uint8_t(gMessage.size() >> 8);
    uint16_t dataLength = uint16_t(gMessage[16] | gMessage[17] << 8);
    if (dataLength > sizeof gBlock) dataLength = sizeof gBlock;
    gMessage[16] = uint8_t(dataLength);
    gMessage[17] = uint8_t(dataLength >> 8);
    const uint64_t at = reinterpret_cast<uintptr_t>(gBlock);
    for (int i = 0; i < 4; ++i) gMessage[12 + i] = uint8_t(at >> (8 * i));
    for (int i = 0; i < 8; ++i) gMessage[22 + i] = uint8_t(at >> (8 * i));
  }
  *message = gMessage.data();
  return 0;
}
const tCapiCalls kCalls{&Installed, &Profile, &Manufacturer, &Register, &Release, &Put, &Get};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZQCapiSetCalls(&kCalls);
  gInput = data;
  gLeft = size;
  std::memset(gBlock, 0x5A, sizeof gBlock);
  {
    CZQCapiLine listener, caller;
    if (listener.Init(1) == 0 && caller.Init(2) == 0) {
      (void)listener.AcceptCalls(true);
      (void)caller.PlaceCall("5551234", nullptr);
      static uint8_t in[2][4096];
      uint16_t done[2] = {0, 0};
      for (int step = 0; step < 10000 && gLeft >= 2; ++step) {
        if (done[0] == 0) (void)listener.Read(in[0], 700, &done[0]);
        if (done[1] == 0) (void)caller.Read(in[1], 3000, &done[1]);
        (void)listener.Idle();
        (void)caller.Idle();
      }
      char id[32];
      (void)listener.GetCallerID(id, sizeof id);
      (void)caller.Close();
    }
  }
  ZQCapiSetCalls(nullptr);
  return 0;
}
