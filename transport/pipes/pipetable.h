// Local memory pipes: the process's table of pipes, the shared block each pipe lives in, and the
// rendezvous through which a client on the same machine obtains a pipe from the server.
//
// A pipe is one shared block of two areas, one per direction (area 0 carries the server's bytes
// to the client, area 1 the client's bytes to the server); the byte transfer through them is the
// pipe driver's (serpipe.h). The block is an anonymous memory file (memfd) that the server makes
// and hands to the client over its rendezvous socket, a Unix-domain SOCK_SEQPACKET socket in the
// home folder's private run folder: it has no name anyone could guess or open. Only a process
// of the server's own user gets a pipe (the peer's credentials are checked). With the block each
// side hands the other an eventfd: writing it wakes that side's task (the wake-up message).
//
// A pipe id is the slot's 16-bit generation (counter) in the high half and the slot index in the
// low half; a slot reused gets a new counter, so a stale id is told apart. Index 2500 means no
// slot.
//
// Nothing the peer wrote into the block is trusted: readers of it bound every index and size
// (the driver), and no descriptor or handle is ever taken from it: each side keeps its own.
//
// Threads: everything runs on the task kernel's thread (the server's SysMon serves the
// rendezvous between task steps).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint32_t kPipeRingSize = 65536;
constexpr uint32_t kPipeAreaHeader = 36;
constexpr uint32_t kPipeAreaSize = kPipeAreaHeader + kPipeRingSize;  // 65572
constexpr uint32_t kPipeBlockSize = 2 * kPipeAreaSize;               // 131144
constexpr uint32_t kPipeNoSlot = 2500;
constexpr uint32_t kPipeDefaultSlots = 32;

// The header fields of an area (32-bit, host order), by offset.
enum : uint32_t {
  kPipeSignature = 0,
  kPipeFlags = 4,
  kPipeReason = 8,
  kPipeSize = 12,
  kPipeReadIndex = 16,
  kPipeWriteIndex = 20,
  kPipeStamp = 24,
  kPipeWindow = 28,
  kPipeHandle = 32,
};
// Flag bits: the area's receiver is open; it has closed (or the pipe was aborted).
constexpr uint32_t kPipeOpenBit = 1;
constexpr uint32_t kPipeClosedBit = 2;
// The signatures as stored: "PipS" in the server's receive area, "PipC" in the client's.
uint32_t PipeSignatureServer();
uint32_t PipeSignatureClient();

// Slot states.
enum tPipeState : uint32_t { kPipeFree = 0, kPipeReserved = 1, kPipeCreated = 2, kPipeOpened = 3 };

// ---- The table ----
// Creates the table of at least slots slots, or grows it (never shrinks): 0 or 1002.
int QVPInitPipeTable(uint32_t slots);
// Slots first to end - 1 (end 0: all) free, each with a new counter, no block; without a table
// one of 32 slots is made first.
void InitPipes(uint32_t first, uint32_t end);
// The slot count (0 without a table).
uint32_t PipeSlotCount();
// Releases every block and the table (a process's end, and tests).
void QVPFreePipeTable();

// Slot operations. FindSlot: the lowest slot in state from, now in state to (trace "Allocating
// slot"), or the slot count when none is. FreeSlot: back to free. FindPipeAddr: the slot whose
// block is at base, or 2500. GetPipeIndex / GetPipeCounter: the id's slot index (2500 when out
// of range, or with check when the slot's counter differs) and counter (0 likewise).
uint32_t FindSlot(uint32_t from, uint32_t to);
void FreeSlot(uint32_t index);
uint32_t FindPipeAddr(const uint8_t* base);
uint32_t GetPipeIndex(uint32_t id, bool check);
uint32_t GetPipeCounter(uint32_t id, bool check);
uint32_t MakePipeID(uint32_t index, uint32_t counter);
uint32_t GetNextCounter();
// A slot's state, counter and block (for status displays and tests).
uint32_t PipeSlotState(uint32_t index);
uint32_t PipeSlotCounter(uint32_t index);

// ---- The server ----
// Keeps the server's name and opens the rendezvous socket once, "pipe.sock" in the run folder
// (made 0700; QVPSetPipeRunFolder for tests, else the home folder's "run"): 0 or 1075.
int QVPInitPipeDispatcher(const uint8_t* pname);
// Closes the rendezvous socket.
void QVPClosePipeDispatcher();
// Answers the clients waiting at the rendezvous (each gets a new pipe, or id 0 when none could
// be made or the client is not of the server's user) and arms the socket, so that the running
// task is woken (event bits) when the next client comes. The number of clients answered.
int QVPServePipeRequests(uint32_t wakeBits);
// Makes a pipe for a client: the new pipe's id, or 0.
uint32_t AllocPipe();
// The oldest pipe a client has obtained and not yet accepted (now open), or 0.
uint32_t QVPAcceptPipe();
// The server's driver takes the block of an accepted pipe: 0, or 1072 for an id whose slot is
// gone or reused.
int QVPCreatePipe(const char* name, uint32_t id, uint8_t** base);
// Refuses a pipe: the client finds the abort and code in its transmit area.
void QVPAbortPipe(uint32_t id, uint32_t code);

// ---- The client ----
// Obtains a pipe of the server whose rendezvous is in the run folder and maps its block: 0,
// 1018 (the server had no pipe for it), 1044 (no server), 1075 (no local slot or block).
int QVPOpenPipe(const char* server, uint32_t* id, uint8_t** base);

// ---- Both ----
// Unmaps a pipe's block, closes its wake-up descriptors and frees its slot; *base becomes null.
void QVPClosePipe(bool server, uint8_t** base);
// The areas of a block (null for a null base).
uint8_t* QVPGetClientRxPipe(uint8_t* base);
uint8_t* QVPGetServerTxPipe(uint8_t* base);
uint8_t* QVPGetServerRxPipe(uint8_t* base);
uint8_t* QVPGetClientTxPipe(uint8_t* base);
// The wake-up descriptors of the pipe whose block is at base: own (written by the other side
// when it has moved bytes; this side waits on it) and peer (written by this side). -1 each when
// none.
void QVPPipeWakeFds(const uint8_t* base, int* own, int* peer);

// ---- Settings and seams ----
// The run folder of the rendezvous ("" : the home folder's "run").
void QVPSetPipeRunFolder(const std::string& folder);
std::string QVPPipeRendezvousPath();
// The user a client must run as (tests; default the server's effective user).
void QVPSetPipePeerUidForTests(uint32_t uid);
// The "QV/Pipe:" traces ([DEBUG] Local).
extern int dbgPipe;
