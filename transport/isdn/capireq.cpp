/*
 * Turns the line system's requests into CAPI 2.0 messages and fetched messages back into decoded
 * ones, under one application registration counted by nRefs. A request starts in Header, which
 * stamps it with gAppID, gets its parameters, and goes through Put, where libcapi20 encodes it and
 * gCalls delivers the bytes; registration therefore has to come first. In the other direction
 * ZQCapiGetMessage copies the raw bytes to gReceived and decodes them into CMESSAGE, and
 * ZQCapiStructBytes checks parameters against that same buffer, so results last until the next
 * fetch. The connection table and CDataQ are plain storage beside this path and send nothing
 * themselves.
 */
#include "transport/isdn/capireq.h"

#include <capi20.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/format/zqprintf.h"
#include "base/shell/zqshell.h"

namespace {

// libcapi20, loaded when the first ISDN line needs it rather than with the program: on loading it
// makes a shared semaphore in /dev/shm and ends the process when it cannot, which must not stop a
// server that has no ISDN line. Its entry points are looked up in the process's global scope, so
// a stand-in controller preloaded by the tests takes the place of the library's.
struct tCapiLib {
  unsigned (*isInstalled)();
  unsigned (*getProfile)(unsigned, unsigned char*);
  unsigned char* (*getManufacturer)(unsigned, unsigned char*);
  unsigned (*registerApp)(unsigned, unsigned, unsigned, unsigned*);
  unsigned (*release)(unsigned);
  unsigned (*putMessage)(unsigned, unsigned char*);
  unsigned (*getMessage)(unsigned, unsigned char**);
  void (*setTraceLevel)(int);
  unsigned (*cmsgToMessage)(_cmsg*, _cbyte*);
  unsigned (*messageToCmsg)(_cmsg*, _cbyte*);
  unsigned (*cmsgHeader)(_cmsg*, unsigned, _cbyte, _cbyte, _cword, _cdword);
};

// F is deduced from the field passed in, so the field's declared signature is what the address is
// cast to and has to match the library's function.
template <typename F>
bool Resolve(F* entry, const char* name) {
  *entry = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
  return *entry != nullptr;
}

// The library's entry points, or null when it cannot be loaded here.
const tCapiLib* CapiLib() {
  static tCapiLib lib;
  // The initialiser runs once and its result is kept, a failure included: where the library could
  // not be loaded at the first call, the process stays without CAPI until it is restarted.
  static const tCapiLib* loaded = [] () -> const tCapiLib* {
    // Has to come before dlopen, since it is the load itself that could end the process. Write and
    // search permission on the directory are what creating an entry there takes.
    if (access("/dev/shm", W_OK | X_OK) != 0) return nullptr;
    // RTLD_GLOBAL puts the library's symbols into the scope that Resolve searches with
    // RTLD_DEFAULT. The handle is not kept, so the library stays loaded.
    if (dlopen("libcapi20.so.3", RTLD_NOW | RTLD_GLOBAL) == nullptr) return nullptr;
    // The chain stops at the first missing name and may leave lib half filled. The table is handed
    // out only when complete, so callers test one pointer and not each entry.
    const bool all = Resolve(&lib.isInstalled, "capi20_isinstalled") &&
                     Resolve(&lib.getProfile, "capi20_get_profile") &&
                     Resolve(&lib.getManufacturer, "capi20_get_manufacturer") &&
                     Resolve(&lib.registerApp, "capi20_register") &&
                     Resolve(&lib.release, "capi20_release") &&
                     Resolve(&lib.putMessage, "capi20_put_message") &&
                     Resolve(&lib.getMessage, "capi20_get_message") &&
                     Resolve(&lib.setTraceLevel, "capi20ext_set_tracelevel") &&
                     Resolve(&lib.cmsgToMessage, "capi_cmsg2message") &&
                     Resolve(&lib.messageToCmsg, "capi_message2cmsg") &&
                     Resolve(&lib.cmsgHeader, "capi_cmsg_header");
    if (!all) return nullptr;
    // libcapi20 talks on standard error unless told not to.
    lib.setTraceLevel(0);
    return &lib;
  }();
  return loaded;
}

// This and the following Real functions give kLibCapi fixed addresses while asking CapiLib() at
// each call. Setting up the table thus loads nothing, and a missing library becomes an ordinary
// CAPI result.
unsigned RealInstalled() {
  const tCapiLib* lib = CapiLib();
  return lib != nullptr ? lib->isInstalled() : kCapiNotInstalled;
}
unsigned RealProfile(unsigned controller, uint8_t* buffer) {
  const tCapiLib* lib = CapiLib();
  return lib != nullptr ? lib->getProfile(controller, buffer) : kCapiNotInstalled;
}
// Has no result to report a missing library with: the buffer is then left as it was, which is why
// ZQCapiGetManufacturer empties it beforehand.
void RealManufacturer(unsigned controller, uint8_t* buffer) {
  if (const tCapiLib* lib = CapiLib()) (void)lib->getManufacturer(controller, buffer);
}
unsigned RealRegister(unsigned connections, unsigned blocks, unsigned size, unsigned* appID) {
  const tCapiLib* lib = CapiLib();
  return lib != nullptr ? lib->registerApp(connections, blocks, size, appID) : kCapiNotInstalled;
}
unsigned RealRelease(unsigned appID) {
  const tCapiLib* lib = CapiLib();
  return lib != nullptr ? lib->release(appID) : kCapiNotInstalled;
}
unsigned RealPut(unsigned appID, uint8_t* message) {
  const tCapiLib* lib = CapiLib();
  return lib != nullptr ? lib->putMessage(appID, message) : kCapiNotInstalled;
}
unsigned RealGet(unsigned appID, uint8_t** message) {
  const tCapiLib* lib = CapiLib();
  return lib != nullptr ? lib->getMessage(appID, message) : kCapiNotInstalled;
}

// Filled by position, so the order has to follow the fields of tCapiCalls; release, put and get
// are easily swapped.
const tCapiCalls kLibCapi{&RealInstalled, &RealProfile,  &RealManufacturer, &RealRegister,
                          &RealRelease,   &RealPut,      &RealGet};
// Covers delivery, fetching and queries but not encoding and decoding: Header, Put and
// ZQCapiGetMessage take those from CapiLib() even when another table is installed.
const tCapiCalls* gCalls = &kLibCapi;

// 0 while nothing is registered; ZQCapiRegister refuses an id of 0 to keep that meaning.
uint16_t gAppID = 0;
// Counted when the first user registers and given to later users without a new query.
uint16_t gNumControllers = 0;
uint32_t nRefs = 0;
int32_t gDebug = 0;

// The registration's limits.
constexpr unsigned kMaxConnections = 2;
constexpr unsigned kMaxBlocks = 7;
constexpr unsigned kMaxBlockSize = 2048;

// The received message is copied here before it is decoded. Behind its own length the buffer
// stays zero for far more than the decoder can step over (each struct parameter at most 65538
// bytes, a few dozen of them per message), so a message whose length bytes lie is read as empty
// structs and never beyond the buffer; ZQCapiStructBytes then bounds what the caller reads.
constexpr size_t kMessageRoom = 0x10000;
// 64 * 65540 = 4194560 zero bytes. The longest step over one struct is 3 length bytes plus 65535
// of content, 65538 in all, so 64 such steps still end inside the buffer.
constexpr size_t kSlack = 64 * 65540;
uint8_t gReceived[kMessageRoom + kSlack];
// How much of gReceived belongs to the current message: the bound for ZQCapiStructBytes and the
// measure of what the next fetch must clear.
size_t gReceivedLength = 0;
// The one decoded message, handed out by address. The next fetch overwrites it, so a caller
// finishes with it, or copies what it needs, before fetching again.
_cmsg CMESSAGE;

// The shared empty struct, a single length byte of 0. It is recognised by its address and must be
// neither freed nor written to.
uint8_t EmptyStruct[1] = {0};

// Whether a controller sends this confirmation or indication.
bool Sendable(uint8_t command, uint8_t subcommand) {
  // The caller has already let through confirmations and indications alone, so the first group
  // needs no look at the subcommand; the other two groups exist in one direction each.
  switch (command) {
    case CAPI_CONNECT: case CAPI_DISCONNECT: case CAPI_INFO: case 0x80: case CAPI_CONNECT_B3:
    case CAPI_DISCONNECT_B3: case CAPI_DATA_B3: case 0x87: case 0xFF:
      return true;
    case CAPI_ALERT: case CAPI_LISTEN: case 0x41: return subcommand == CAPI_CONF;
    case CAPI_CONNECT_ACTIVE: case CAPI_CONNECT_B3_ACTIVE: case 0x88:
      return subcommand == CAPI_IND;
    default: return false;
  }
}

// Builds the header of a request to address.
void Header(_cmsg* m, uint8_t command, uint8_t subcommand, uint16_t number, uint32_t address) {
  // Cleared as a whole so that parameters a request does not set go out as 0 or absent. Without
  // the library the message stays zeroed, and Put then reports kCapiNotInstalled.
  std::memset(m, 0, sizeof(*m));
  if (const tCapiLib* lib = CapiLib()) (void)lib->cmsgHeader(m, gAppID, command, subcommand, number, address);
}

// An encoding error comes back in the same int as a put error, and in that case nothing is sent.
// The encoder is told no buffer size, so the parameters of a message must together fit into these
// 2304 bytes.
int Put(_cmsg* m) {
  uint8_t message[2048 + 256];
  const tCapiLib* lib = CapiLib();
  if (lib == nullptr) return int(kCapiNotInstalled);
  if (unsigned err = lib->cmsgToMessage(m, message)) return int(err);
  return int(gCalls->put(gAppID, message));
}

_cstruct Struct(const uint8_t* s) { return const_cast<_cstruct>(s != nullptr ? s : EmptyStruct); }

// One slot of the table. -1 marks an id not known yet. called and calling own malloc memory unless
// they point at EmptyStruct, so they have to be freed before a slot is overwritten.
struct tConnection {
  int32_t used = 0;
  int32_t plci = -1;
  int32_t ncci = -1;
  int32_t controller = -1;
  int32_t state = 0;
  int32_t initiator = 0;
  uint8_t* called = EmptyStruct;
  uint8_t* calling = EmptyStruct;
};
tConnection gConnections[kCapiConnections];

bool Valid(int index) { return index >= 0 && index < kCapiConnections; }

void FreeNumberStruct(uint8_t** number) {
  // Resetting the pointer afterwards makes a second call on the same slot harmless; FreeConnection
  // and a later AllocConnection do both call this.
  if (*number != EmptyStruct) std::free(*number);
  *number = EmptyStruct;
}

// A copy of a struct (length byte, content, then a NUL), or EmptyStruct.
uint8_t* CopyStruct(const uint8_t* number) {
  if (number == nullptr) return EmptyStruct;
  // Two bytes more than the content, for the length byte and the NUL. A struct of length 3 takes 5
  // bytes: 4 are copied and the NUL goes to index 4, which lets the getters return the digits as C
  // text.
  auto* copy = static_cast<uint8_t*>(std::malloc(size_t(number[0]) + 2));
  if (copy == nullptr) return EmptyStruct;
  std::memcpy(copy, number, size_t(number[0]) + 1);
  copy[number[0] + 1] = 0;
  return copy;
}

// A number struct of digits behind the prefix bytes, or EmptyStruct.
uint8_t* NumberStruct(const char* digits, const uint8_t* prefix, size_t prefixLength) {
  const size_t n = std::strlen(digits);
  // 255 in the length byte would announce the three-byte length form, so 254 is the most a short
  // struct can say. Digits "123" behind one prefix byte give length 4 in 6 bytes: the length, the
  // prefix, three digits and the NUL.
  if (n + prefixLength > 254) return EmptyStruct;
  auto* s = static_cast<uint8_t*>(std::malloc(n + prefixLength + 2));
  if (s == nullptr) return EmptyStruct;
  s[0] = uint8_t(n + prefixLength);
  std::memcpy(s + 1, prefix, prefixLength);
  std::memcpy(s + 1 + prefixLength, digits, n);
  s[n + prefixLength + 1] = 0;
  return s;
}

}  // namespace

// Codes without a case, ceNoController and the CAPI Info values among them, give null, and the
// caller then prints the number.
const char* ZQCapiErrorName(int code) {
  switch (code) {
    case ceMemory: return " ceMemory";
    case ceNotFound: return " ceNotFound";
    case ceAlreadyOpen: return " ceAlreadyOpen";
    case ceNoLine: return " ceNoLine";
    case ceNoCall: return " ceNoCall";
    case ceNotSupported: return " ceNotSupported";
    case ceParameter: return " ceParameter";
    case ceProgramError: return " ceProgramError";
    case ceUserCancel: return " ceUserCancel";
    default: return nullptr;
  }
}

// Only the pointer is kept, so the table has to outlive its use. Change it while nothing is
// registered: the release would otherwise go to a different table than the registration did.
void ZQCapiSetCalls(const tCapiCalls* calls) { gCalls = calls != nullptr ? calls : &kLibCapi; }

int ZQCapiRegister(uint16_t* appID, uint16_t* controllers) {
  // nRefs rises only after every step here has succeeded, so a failed attempt leaves it at 0 and
  // the next caller tries the whole registration again.
  if (nRefs == 0) {
    gDebug = int32_t(ZQGetPrivateProfileInt("DEBUG", "_ZQTAPI", 0));
    // Set early so that a caller finds 0 after a failure. Once the controllers are counted it
    // holds the count, even if the registration itself then fails.
    if (controllers != nullptr) *controllers = 0;
    if (gCalls->isInstalled() != 0) return int(kCapiNotInstalled);
    const int count = GetNumController();
    gNumControllers = uint16_t(count > 0 ? count : 0);
    if (controllers != nullptr) *controllers = gNumControllers;
    if (gNumControllers == 0) return ceNoController;
    unsigned id = 0;
    const unsigned err = gCalls->registerApp(kMaxConnections, kMaxBlocks, kMaxBlockSize, &id);
    // An id of 0 without an error is treated as a failure too, and then has to be given an error
    // code, as 0 would read as success.
    if (id == 0 || err != 0) return int(err != 0 ? err : kCapiNotInstalled);
    gAppID = uint16_t(id);
  } else if (controllers != nullptr) {
    *controllers = gNumControllers;
  }
  ++nRefs;
  if (appID != nullptr) *appID = gAppID;
  return 0;
}

int ZQCapiRelease() {
  // A release with no registration left is accepted as done and does not let the count wrap below
  // 0.
  if (nRefs == 0) return 0;
  if (nRefs == 1) {
    // Returning before the decrement keeps both the id and the count, so the release can be tried
    // again.
    if (unsigned err = gCalls->release(gAppID)) return int(err);
    gAppID = 0;
  }
  --nRefs;
  return 0;
}

uint32_t ZQCapiRefs() { return nRefs; }
uint16_t ZQCapiAppID() { return gAppID; }

int ZQCapiGetProfile(unsigned controller, uint8_t* buffer) {
  // A failed query leaves zeros rather than the caller's old bytes. The buffer must hold 64 bytes.
  std::memset(buffer, 0, 64);
  if (gCalls->isInstalled() != 0) return int(kCapiNotInstalled);
  return int(gCalls->getProfile(controller, buffer));
}

int ZQCapiGetManufacturer(unsigned, uint8_t* buffer) {
  // The first byte covers a query that writes nothing, the last one a text that fills the buffer:
  // the result is terminated in both cases.
  buffer[0] = 0;
  gCalls->getManufacturer(0, buffer);
  buffer[63] = 0;
  return 0;
}

uint16_t ZQCapiCIPValue(uint32_t bits) {
  // For bits 0x10010, with bits 4 and 16 set, the loop stops at 4. A result of 0 can mean bit 0 or
  // no bit at all.
  for (uint16_t i = 0; i < 32; ++i) {
    if ((bits & (uint32_t(1) << i)) != 0) return i;
  }
  return 0;
}

int ZQCapiListen(int32_t controller, uint32_t infoMask, uint32_t cipMask) {
  _cmsg m;
  Header(&m, CAPI_LISTEN, CAPI_REQ, 0, uint32_t(controller));
  m.InfoMask = infoMask;
  m.CIPmask = cipMask;
  m.CIPmask2 = 0;
  m.CallingPartyNumber = EmptyStruct;
  m.CallingPartySubaddress = EmptyStruct;
  return Put(&m);
}

int ZQCapiConnect(int32_t controller, const uint8_t* called, const uint8_t* calling,
                  uint32_t cipBits, uint16_t b1, uint16_t b2, uint16_t b3) {
  // -1 is what GetFreeController returns when no channel is free, so its result can be passed on
  // unchecked.
  if (controller == -1) return ceNoLine;
  _cmsg m;
  Header(&m, CAPI_CONNECT, CAPI_REQ, 1, uint32_t(controller));
  m.CIPValue = ZQCapiCIPValue(cipBits);
  // The message just points at the caller's numbers. Put encodes them before it returns, so they
  // need to live no longer than this call.
  m.CalledPartyNumber = Struct(called);
  m.CallingPartyNumber = Struct(calling);
  m.B1protocol = b1;
  m.B2protocol = b2;
  m.B3protocol = b3;
  m.B1configuration = m.B2configuration = m.B3configuration = EmptyStruct;
  return Put(&m);
}

// CAPI returns the handle in the DATA_B3_CONF, which is how the sender learns which block is
// finished. A block must not exceed kMaxBlockSize, the size given at registration.
int ZQCapiSendData(uint32_t ncci, const uint8_t* data, uint16_t length, uint16_t handle) {
  _cmsg m;
  Header(&m, CAPI_DATA_B3, CAPI_REQ, 0, ncci);
  m.Data = const_cast<unsigned char*>(data);
  m.DataLength = length;
  m.DataHandle = handle;
  m.Flags = 0;
  return Put(&m);
}

// Takes down the logical connection named by the NCCI; the physical connection beneath it has a
// PLCI and is cleared by ZQCapiDisconnect.
int ZQCapiDisconnectB3(uint32_t ncci) {
  _cmsg m;
  Header(&m, CAPI_DISCONNECT_B3, CAPI_REQ, 0, ncci);
  return Put(&m);
}

int ZQCapiDisconnect(int, uint32_t plci) {
  _cmsg m;
  Header(&m, CAPI_DISCONNECT, CAPI_REQ, 0, plci);
  return Put(&m);
}

// In CAPI 2.0 a reject value of 0 accepts the call and any other value declines it.
int ZQCapiAnswerCall(int, uint32_t plci, uint16_t reject, uint16_t b1, uint16_t b2, uint16_t b3) {
  _cmsg m;
  Header(&m, CAPI_CONNECT, CAPI_RESP, 0, plci);
  m.Reject = reject;
  m.B1protocol = b1;
  m.B2protocol = b2;
  m.B3protocol = b3;
  return Put(&m);
}

void ZQCapiResponse(const _cmsg& indication, _cmsg* response) {
  // adr is a union, so adrController also yields the PLCI or NCCI when the indication carries one
  // of those.
  Header(response, indication.Command, CAPI_RESP, indication.Messagenumber,
         indication.adr.adrController);
}

int ZQCapiPut(_cmsg* message) { return Put(message); }

void ZQCapiRequest(_cmsg* message, uint8_t command, uint32_t address) {
  Header(message, command, CAPI_REQ, 0, address);
}

// *message is set only when the result is 0. After any other result the caller must not use it,
// and a dropped message is already gone from the queue.
unsigned ZQCapiGetMessage(_cmsg** message) {
  uint8_t* raw = nullptr;
  const unsigned err = gCalls->get(gAppID, &raw);
  if (err != 0) return err;
  if (raw == nullptr) return kCapiQueueEmpty;
  size_t length = CAPIMSG_LEN(raw);
  if (length > kMessageRoom) length = kMessageRoom;
  // What the last message left behind its own length is cleared again.
  if (gReceivedLength > length) std::memset(gReceived + length, 0, gReceivedLength - length);
  // With a last message of 100 bytes and a new one of 30, bytes 30 to 99 have just been cleared
  // and 0 to 29 are overwritten here. Together this keeps everything behind the message zero, as
  // the decoder needs.
  std::memcpy(gReceived, raw, length);
  gReceivedLength = length;
  std::memset(&CMESSAGE, 0, sizeof(CMESSAGE));
  // Can be read even for a message shorter than six bytes: the byte is then 0, which is neither
  // subcommand, and the message is dropped.
  const uint8_t subcommand = gReceived[5];
  if (subcommand != CAPI_CONF && subcommand != CAPI_IND) return kCapiUnknownSubcommand;
  // The decoder knows only the messages of the standard; it is given no other.
  if (length < CAPIMSG_BASELEN + 4 || !Sendable(gReceived[4], subcommand) ||
      CapiLib() == nullptr || CapiLib()->messageToCmsg(&CMESSAGE, gReceived) != 0) {
    if (gDebug != 0) ZQprintf("ZQCapi: Undecodable CAPI message dropped.\n");
    return kCapiUnknownMessage;
  }
  // The data of a DATA_B3_IND stay where the source put them.
  *message = &CMESSAGE;
  return 0;
}

const uint8_t* ZQCapiStructBytes(const uint8_t* parameter, size_t* length) {
  *length = 0;
  // A pointer has to lie inside the message last fetched. Null, EmptyStruct or a struct of the
  // caller's own gives null and length 0.
  if (parameter == nullptr || parameter < gReceived || parameter >= gReceived + gReceivedLength) {
    return nullptr;
  }
  const size_t room = size_t(gReceived + gReceivedLength - parameter);
  size_t n = parameter[0];
  size_t at = 1;
  // 255 announces a two-byte length, low byte first: 255, 0x2C, 0x01 means 300 bytes of content
  // starting at offset 3.
  if (n == 255) {
    if (room < 3) return nullptr;
    n = size_t(parameter[1]) | size_t(parameter[2]) << 8;
    at = 3;
  }
  // room counts from the length byte on. With 5 bytes left a content of 4 just fits and one of 5
  // is refused. An empty struct passes with a non-null pointer, so callers go by the length.
  if (at + n > room) return nullptr;
  *length = n;
  return parameter + at;
}

int GetNumController() {
  uint8_t profile[64];
  if (ZQCapiGetProfile(0, profile) != 0) return 0;
  // Low byte first, whatever the byte order of the machine.
  return profile[0] | profile[1] << 8;
}

int GetNumOfSupportedBChannels(int controller) {
  uint8_t profile[64];
  // A failed query counts as no channels, which keeps GetFreeController from choosing that
  // controller.
  if (ZQCapiGetProfile(unsigned(controller), profile) != 0) return 0;
  return profile[2] | profile[3] << 8;
}

int GetFreeController() {
  const int count = GetNumController();
  // Controllers are numbered from 1, as 0 asks for the global profile. With two channels a
  // controller is free at 0 or 1 connections in our table; channels used by other applications are
  // not seen.
  for (int c = 1; c <= count; ++c) {
    if (GetNumberOfConnections(c) < GetNumOfSupportedBChannels(c)) return c;
  }
  return -1;
}

void InitConnectionIDHandling() {
  // Number structs stay with their slots; AllocConnection frees them when it reuses one.
  for (tConnection& c : gConnections) c.used = 0;
}

int AllocConnection() {
  for (int i = 0; i < kCapiConnections; ++i) {
    tConnection& c = gConnections[i];
    if (c.used != 0) continue;
    // Must come before the slot is reset, which would overwrite the pointers and lose the memory.
    FreeNumberStruct(&c.called);
    FreeNumberStruct(&c.calling);
    c = tConnection{};
    c.used = 1;
    return i;
  }
  return -1;
}

// The ids and the state stay readable until the slot is reused, but the lookups and the count skip
// it as unused.
void FreeConnection(int index) {
  if (!Valid(index)) return;
  gConnections[index].used = 0;
  FreeNumberStruct(&gConnections[index].called);
  FreeNumberStruct(&gConnections[index].calling);
}

void SetConnectionPLCI(int index, int32_t plci) {
  if (!Valid(index)) return;
  gConnections[index].plci = plci;
  // CAPI carries the controller in the low byte of a PLCI: 0x0102 belongs to controller 2.
  gConnections[index].controller = plci & 0xFF;
}
int32_t GetConnectionPLCI(int index) { return Valid(index) ? gConnections[index].plci : -1; }
void SetConnectionNCCI(int index, int32_t ncci) {
  if (Valid(index)) gConnections[index].ncci = ncci;
}
int32_t GetConnectionNCCI(int index) { return Valid(index) ? gConnections[index].ncci : -1; }
int32_t GetController(int index) { return Valid(index) ? gConnections[index].controller : -1; }
void SetState(int index, int32_t state) {
  if (Valid(index)) gConnections[index].state = state;
}
int32_t GetState(int index) { return Valid(index) ? gConnections[index].state : -1; }
void SetConnectionInitiator(int index, int32_t initiator) {
  if (Valid(index)) gConnections[index].initiator = initiator;
}
int32_t GetConnectionInitiator(int index) {
  // An invalid index reads as 0, a slot's initial value, where the other number getters give -1.
  return Valid(index) ? gConnections[index].initiator : 0;
}

// Searching for -1 finds the first used slot whose PLCI is not known yet, so check the id before
// looking it up.
int GetConnectionByPLCI(int32_t plci) {
  for (int i = 0; i < kCapiConnections; ++i) {
    if (gConnections[i].used != 0 && gConnections[i].plci == plci) return i;
  }
  return -1;
}

int GetConnectionByNCCI(int32_t ncci) {
  for (int i = 0; i < kCapiConnections; ++i) {
    if (gConnections[i].used != 0 && gConnections[i].ncci == ncci) return i;
  }
  return -1;
}

int GetNumberOfConnections(int32_t controller) {
  int n = 0;
  // A slot gets its controller from SetConnectionPLCI, so one that is allocated but has no PLCI
  // yet is not counted.
  for (const tConnection& c : gConnections) n += c.used != 0 && c.controller == controller;
  return n;
}

void SetCalledPartyNumber(int index, const char* digits) {
  if (!Valid(index)) return;
  // The old struct goes first, so digits must not be the text GetCalledPartyNumber returned for
  // this slot. Null then leaves the number empty, while "" still makes a struct of the prefix byte
  // alone.
  FreeNumberStruct(&gConnections[index].called);
  static const uint8_t kPrefix[] = {0x80};
  if (digits != nullptr) gConnections[index].called = NumberStruct(digits, kPrefix, 1);
}

void SetCallingPartyNumber(int index, const char* digits) {
  if (!Valid(index)) return;
  FreeNumberStruct(&gConnections[index].calling);
  static const uint8_t kPrefix[] = {0x00, 0x80};
  // Unlike a called number, an empty calling number becomes the empty struct, without prefix
  // bytes.
  if (digits != nullptr && digits[0] != '\0') {
    gConnections[index].calling = NumberStruct(digits, kPrefix, 2);
  }
}

void SetCalledPartyNumberStruct(int index, const uint8_t* number) {
  if (!Valid(index)) return;
  FreeNumberStruct(&gConnections[index].called);
  // The slot keeps its own copy, so number may point into the receive buffer. It must not be this
  // slot's own struct, which has just been freed.
  gConnections[index].called = CopyStruct(number);
}

void SetCallingPartyNumberStruct(int index, const uint8_t* number) {
  if (!Valid(index)) return;
  FreeNumberStruct(&gConnections[index].calling);
  gConnections[index].calling = CopyStruct(number);
}

const char* GetCalledPartyNumber(int index) {
  // A length of 1 is the prefix byte without digits. The text returned belongs to the slot and
  // ends with the next change to its number.
  if (!Valid(index) || gConnections[index].called[0] <= 1) return "";
  return reinterpret_cast<const char*>(gConnections[index].called + 2);
}

const char* GetCallingPartyNumber(int index) {
  if (!Valid(index) || gConnections[index].calling[0] <= 2) return "";
  return reinterpret_cast<const char*>(gConnections[index].calling + 3);
}

const uint8_t* GetCalledPartyNumberStruct(int index) {
  // Never null, so the result can be read at its length byte or given to ZQCapiConnect as it is.
  return Valid(index) ? gConnections[index].called : EmptyStruct;
}
const uint8_t* GetCallingPartyNumberStruct(int index) {
  return Valid(index) ? gConnections[index].calling : EmptyStruct;
}

size_t ZQCapiCalledNumber(const char* digits, uint8_t* out) {
  const size_t n = std::strlen(digits);
  // The length counts the 0x80 as well: "12" gives 3, 0x80, '1', '2' and a NUL, and the result is
  // 4.
  out[0] = uint8_t(n + 1);
  out[1] = 0x80;
  std::memcpy(out + 2, digits, n);
  out[n + 2] = 0;
  return n + 2;
}

int CDataQ::Put(const uint8_t* data, uint32_t length, uint32_t flags) {
  const bool copy = (flags & kCopy) != 0;
  // Header and copied bytes share one allocation, so a single free in Get releases both.
  void* memory = std::malloc(sizeof(Element) + (copy ? length : 0));
  if (memory == nullptr) return 0;
  auto* e = static_cast<Element*>(memory);
  e->next = nullptr;
  e->length = length;
  e->flags = flags;
  // Without kCopy only the pointer is queued, and the caller's bytes have to stay in place until
  // the block is dropped.
  e->data = data;
  if (copy) {
    auto* own = reinterpret_cast<uint8_t*>(e + 1);
    if (length != 0) std::memcpy(own, data, length);
    e->data = own;
  }
  if (tail_ != nullptr) tail_->next = e;
  else head_ = e;
  tail_ = e;
  bytes_ += length;
  ++count_;
  return 1;
}

int CDataQ::Peek(const uint8_t** data, uint32_t* length, uint32_t* flags) const {
  if (data != nullptr) *data = head_ != nullptr ? head_->data : nullptr;
  if (head_ == nullptr) return 0;
  if (length != nullptr) *length = head_->length;
  if (flags != nullptr) *flags = head_->flags;
  return 1;
}

// For a block with kCopy the bytes go with the element, so *data is no longer valid after the
// return. Use Peek and then Get, or GetCopy, to read such a block.
int CDataQ::Get(const uint8_t** data, uint32_t* length, uint32_t* flags) {
  if (Peek(data, length, flags) == 0) return 0;
  Element* e = head_;
  head_ = e->next;
  // Otherwise the next Put would link its element to the one freed below.
  if (head_ == nullptr) tail_ = nullptr;
  bytes_ -= e->length;
  --count_;
  std::free(e);
  return 1;
}

int CDataQ::PeekCopy(uint8_t* buffer, uint32_t* length, uint32_t* flags) const {
  if (head_ == nullptr) return 0;
  uint32_t n = head_->length;
  // *length is the room on entry and the block's size on return: a block of 10 with room for 4
  // copies 4 and reports 10. With null or 0 the buffer must hold the whole block.
  if (length != nullptr && *length != 0 && *length < n) n = *length;
  if (buffer != nullptr && n != 0) std::memcpy(buffer, head_->data, n);
  if (length != nullptr) *length = head_->length;
  if (flags != nullptr) *flags = head_->flags;
  return 1;
}

int CDataQ::GetCopy(uint8_t* buffer, uint32_t* length, uint32_t* flags) {
  // The block is dropped even when only part of it fitted, so the rest is lost; a caller unsure of
  // the size asks PeekCopy first.
  if (PeekCopy(buffer, length, flags) == 0) return 0;
  return Get();
}

void CDataQ::DiscardAll() {
  while (Get() != 0) {
  }
}
