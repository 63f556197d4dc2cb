// Session-billed memory: guarded blocks and the memory bill of the current session.
//
// A guarded block has 8 bytes in front of the caller's data: the data size (32 bits) and the
// guard word 0x597134CD. Every block handed out is also remembered in a table of live blocks,
// so that a release of an address that is not (or no longer) a live block is reported without
// reading memory that may already be gone; the guard word of a live block still catches a block
// whose front was overwritten.
//
// The bill lives in the current session's record (sgd: memBilled, memLimit). Billing and
// crediting outside a session (no current session, system tasks) do nothing.
//
// Threads: the task thread only.
#pragma once

#include <cstdint>

inline constexpr uint32_t kQVPtrGuard = 0x597134CD;

// When set, every bill and credit prints a console line.
extern int16_t MemDbg;

// Reports an alert of the object store: the formatted text (at most 299 characters) as a log
// line (code 0), a beep and a traceback of the current task.
void AlertError(const char* format, ...);

// A new guarded block of `size` data bytes billed to the current session, or null when there is
// no memory (the bill then stays unchanged). The caller owns the block until QVDisposPtr.
void* QVNewPtr(int32_t size);
// The block's data size; 0 with the alert "QVS: Bad QVPtr (key: %lX, ptr: %lX)" when the
// address is not a live block or its guard word is wrong.
int32_t GetQVSPtrSize(const void* data);
// Frees the block, crediting its size to the current session when credit is set. A null
// address raises "QVS: NULL QVPtr", a block that is not live or whose guard word is wrong
// "QVS: Dispos bad QVPtr (key: %lX, ptr: %lX)"; nothing is freed then.
void QVDispos(void* data, int32_t credit);
// QVDispos with credit.
void QVDisposPtr(void* data);

// Adds to / subtracts from the current session's bill; with MemDbg a console line.
void BillMem(int32_t bytes);
void CreditMem(int32_t bytes);
// Bills / credits the size of a block (a record that a further session starts or stops sharing).
void BillUserPtr(const void* data);
void CreditUserPtr(const void* data);

// 0 while MemoryProtect is set; 1 without a current session; else 1 when the session's bill plus
// the bytes wanted stays below its limit, 0 otherwise.
int32_t CheckSessionMem(int32_t bytes);

// Makes the open-file table's records, OCBs and data buffers bill the current session through
// the routines above (the server calls it once at start-up).
void InstallSessionMemoryBilling();
