// The server lock file "ServLock": one server per post office.
//
// The server that wins holds an open-file-description write lock (fcntl F_OFD_SETLK) on the
// whole file for its whole life, and stamps the 64-byte record at its start with its status. A
// second server finds the lock held, reads the record (reading is never locked out) and, by the
// holder's status, stands by: it retries every 0 to 3 seconds and continues as the active server
// the moment the lock is free (the holder stopped, or its process ended: the system releases the
// lock with the last descriptor of the open file).
//
// The record, little-endian: 32 zero bytes; marker 0x4B4F4C01 (bytes 01 "LOK") at 32; record size
// 64 at 36; platform code at 38; build number at 40; version 8000 at 42; usable memory at 44; the
// stamp's date and time (seconds since 1904) at 48; 10 zero bytes; the status byte at 62; a zero.
//
// Threads: the start-up path and shutdown only.
#pragma once

#include <cstdint>

constexpr int32_t kLockRecordSize = 64;
constexpr uint32_t kLockMarker = 0x4B4F4C01;

// tStandbyStatus (the byte at 62, signed).
using tStandbyStatus = int8_t;
constexpr tStandbyStatus kStandbyStarting = -1;
constexpr tStandbyStatus kStandbyActive = 1;
constexpr tStandbyStatus kStandbyTools = 3;

struct tLockFile {
  uint32_t marker;
  uint16_t size;
  uint16_t platform;
  uint16_t build;
  uint16_t version;
  uint32_t memory;
  uint32_t dateTime;
  tStandbyStatus status;
};

// 0 when this server holds the lock; 1106 when the holder's status cannot be determined; 4109
// when the server is asked to stop (gServerStopRequested) while standing by; errors of finding
// the post-office folder pass through.
int32_t OpenLockFile();
// Writes a fresh record with the status, cuts the file to 64 bytes (0 when the write failed) and
// flushes; nothing when the lock is not held.
void StampLockFile(tStandbyStatus status);
// 0, 4104 (not held), or 4118 for a record that is not valid (the output is then cleared).
int32_t ReadLockFile(tLockFile* record);
// Replaces the status byte of the stored record.
int32_t UpdateLockStatus(tStandbyStatus status);
// The lock is held by a native descriptor, not by a file object: there is nothing for the
// folder-ID layer to take over, and this answers 0.
int32_t UpgradeLockFile();
// Closes the file, which releases the lock.
void CloseLockFile();
bool LockFileHeld();

// Record bytes <-> record. Decode answers 0 or 4118 (length: the bytes read).
void EncodeLockRecord(const tLockFile& record, uint8_t out[kLockRecordSize]);
int32_t DecodeLockRecord(const uint8_t* in, int32_t length, tLockFile* record);
// The platform code of the writer for the platform codes of the system information.
uint16_t LockPlatformCode(int32_t platform);

// The post-office folder that holds "ServLock", as a path of the program's form; null (the
// default) finds it through the folder-ID registry's post-office search.
void SetLockFileFolder(const char* programPath);
