// The lowest layer of the ISDN lines: the process's one CAPI 2.0 application registration, the
// requests the line system sends (listen, connect, send data, disconnect), the controller
// queries over the CAPI profile, a small table of ISDN connections and CDataQ, the queue of
// received data blocks a line reads its byte stream from.
//
// Messages are built and read through libcapi20 (capi_cmsg2message, capi_message2cmsg), loaded
// when the first line needs it (a machine without it has no CAPI: 0x1009). The
// calls that reach the controller (installed, profile, manufacturer, register, release, put and
// get of messages) go through a table that tests replace with a controller of their own; the
// default is libcapi20's. Requests return at once; their outcome arrives later as a
// confirmation the line system's message pump fetches.
//
// Threads: the server's task thread only; the registration state and the receive buffer are
// process-wide without locks.
#pragma once

#include <capiutils.h>

#include <cstddef>
#include <cstdint>

// The error codes of the ISDN layers, beside 0 and CAPI 2.0 Info values.
enum : int {
  ceMemory = 1901,
  ceNotFound = 1902,
  ceAlreadyOpen = 1903,
  ceNoLine = 1904,
  ceNoCall = 1905,
  ceNotSupported = 1906,
  ceNoController = 1908,
  ceParameter = 1990,
  ceProgramError = 1991,
  ceUserCancel = 1999,
};
// The name of a named code (" ceMemory" ...: a blank first), or null.
const char* ZQCapiErrorName(int code);

// CAPI 2.0 results this layer produces or tests for.
constexpr unsigned kCapiNotInstalled = 0x1009;
constexpr unsigned kCapiQueueEmpty = 0x1104;

// The calls that reach the CAPI implementation. Buffers of the profile and the manufacturer
// text hold 64 bytes. get hands out the next message of the application's queue (its bytes stay
// valid until the next get); a DATA_B3_IND's data pointer points at its data, as libcapi20
// leaves it.
struct tCapiCalls {
  unsigned (*isInstalled)();
  unsigned (*getProfile)(unsigned controller, uint8_t* buffer);
  void (*getManufacturer)(unsigned controller, uint8_t* buffer);
  unsigned (*registerApp)(unsigned maxConnections, unsigned maxBlocks, unsigned maxBlockSize,
                          unsigned* appID);
  unsigned (*release)(unsigned appID);
  unsigned (*put)(unsigned appID, uint8_t* message);
  unsigned (*get)(unsigned appID, uint8_t** message);
};
// Installs the calls (null: libcapi20's).
void ZQCapiSetCalls(const tCapiCalls* calls);

// ---- Registration ----
// The process's registration: the first call registers (0x1009 without CAPI, 1908 without a
// controller, else the registration's error); later calls share it. *appID and, when asked,
// *controllers receive the application id and the controller count.
int ZQCapiRegister(uint16_t* appID, uint16_t* controllers);
// Undoes one registration; the last one releases the CAPI application (its error leaves the
// count as it was).
int ZQCapiRelease();
// The registration count and the application id (tests).
uint32_t ZQCapiRefs();
uint16_t ZQCapiAppID();
// The 64-byte profile of a controller (0: the global profile, its first word the controller
// count): the CAPI result.
int ZQCapiGetProfile(unsigned controller, uint8_t* buffer);
// The manufacturer text (buffer of 64 bytes); the query is the same for every controller.
int ZQCapiGetManufacturer(unsigned controller, uint8_t* buffer);

// ---- Requests (the result of the put) ----
int ZQCapiListen(int32_t controller, uint32_t infoMask, uint32_t cipMask);
// CONNECT_REQ (message number 1) with the CIP value of the lowest set bit of cipBits; absent
// numbers are empty structs. Controller -1: 1904 and nothing sent.
int ZQCapiConnect(int32_t controller, const uint8_t* called, const uint8_t* calling,
                  uint32_t cipBits, uint16_t b1, uint16_t b2, uint16_t b3);
// The data stay untouched until their DATA_B3_CONF has come.
int ZQCapiSendData(uint32_t ncci, const uint8_t* data, uint16_t length, uint16_t handle);
int ZQCapiDisconnectB3(uint32_t ncci);
int ZQCapiDisconnect(int line, uint32_t plci);
int ZQCapiAnswerCall(int line, uint32_t plci, uint16_t reject, uint16_t b1, uint16_t b2,
                     uint16_t b3);
// Starts the response to an indication in *response: the application id, the indication's
// command, message number and address, every parameter empty or 0.
void ZQCapiResponse(const _cmsg& indication, _cmsg* response);
// Encodes and puts a message: the result of the put.
int ZQCapiPut(_cmsg* message);
// Starts a request of the registered application in *message: its command and address, message
// number 0, every parameter empty or 0.
void ZQCapiRequest(_cmsg* message, uint8_t command, uint32_t address);

// The CIP value of CIP bits: the position of the lowest set bit, 0 for none.
uint16_t ZQCapiCIPValue(uint32_t bits);

// ---- Receiving ----
// Results of ZQCapiGetMessage beside 0 and the get's own: a message neither confirmation nor
// indication, and one that is no CAPI 2.0 message the controller sends (not decoded; both are
// dropped).
constexpr unsigned kCapiUnknownSubcommand = 0x11F0;
constexpr unsigned kCapiUnknownMessage = 0x11F1;
// Fetches the next message into the one receive buffer: 0, or the get's result (0x1104 empty).
unsigned ZQCapiGetMessage(_cmsg** message);
// The bytes of a struct parameter of the message last fetched, bounded by that message's own
// length: *length receives the struct's content length (0 for an absent or overlong struct).
const uint8_t* ZQCapiStructBytes(const uint8_t* parameter, size_t* length);

// ---- Controller queries ----
int GetNumController();
int GetNumOfSupportedBChannels(int controller);
int GetFreeController();

// ---- Connection table (slots 0-7) ----
constexpr int kCapiConnections = 8;
void InitConnectionIDHandling();
int AllocConnection();
void FreeConnection(int index);
void SetConnectionPLCI(int index, int32_t plci);
int32_t GetConnectionPLCI(int index);
void SetConnectionNCCI(int index, int32_t ncci);
int32_t GetConnectionNCCI(int index);
int32_t GetController(int index);
void SetState(int index, int32_t state);
int32_t GetState(int index);
void SetConnectionInitiator(int index, int32_t initiator);
int32_t GetConnectionInitiator(int index);
int GetConnectionByPLCI(int32_t plci);
int GetConnectionByNCCI(int32_t ncci);
int GetNumberOfConnections(int32_t controller);
void SetCalledPartyNumber(int index, const char* digits);
void SetCallingPartyNumber(int index, const char* digits);
void SetCalledPartyNumberStruct(int index, const uint8_t* number);
void SetCallingPartyNumberStruct(int index, const uint8_t* number);
const char* GetCalledPartyNumber(int index);
const char* GetCallingPartyNumber(int index);
const uint8_t* GetCalledPartyNumberStruct(int index);
const uint8_t* GetCallingPartyNumberStruct(int index);

// A called party number struct of digits (length = digits + 1, 0x80, digits, then a NUL) into
// out (room for digits + 3): the struct's size without the NUL.
size_t ZQCapiCalledNumber(const char* digits, uint8_t* out);

// A first-in first-out queue of data blocks; each either owns a copy of its bytes (flag
// kCopy at Put) or points at the caller's.
class CDataQ {
 public:
  static constexpr uint32_t kCopy = 0x1000000;

  CDataQ() = default;
  ~CDataQ() { DiscardAll(); }
  CDataQ(const CDataQ&) = delete;
  CDataQ& operator=(const CDataQ&) = delete;

  // 1, or 0 without memory (nothing queued).
  int Put(const uint8_t* data, uint32_t length, uint32_t flags);
  // The head block: 1, or 0 with *data null when empty. Get also drops it (its bytes with it).
  // Every output may be null.
  int Peek(const uint8_t** data, uint32_t* length, uint32_t* flags) const;
  int Get(const uint8_t** data = nullptr, uint32_t* length = nullptr, uint32_t* flags = nullptr);
  // Copying forms: up to *length bytes (all when length is null or 0) into buffer (when given);
  // *length receives the block's whole length. GetCopy drops the block.
  int PeekCopy(uint8_t* buffer, uint32_t* length, uint32_t* flags) const;
  int GetCopy(uint8_t* buffer, uint32_t* length, uint32_t* flags);
  uint32_t GetBytes() const { return bytes_; }
  uint32_t GetCount() const { return count_; }
  bool IsEmpty() const { return head_ == nullptr; }
  void DiscardAll();

 private:
  struct Element {
    Element* next;
    uint32_t length;
    uint32_t flags;
    const uint8_t* data;
  };
  Element* head_ = nullptr;
  Element* tail_ = nullptr;
  uint32_t bytes_ = 0;
  uint32_t count_ = 0;
};
