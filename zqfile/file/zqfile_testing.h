// Test seams of the file layer: forgetting everything it read or built, so that each test starts
// from its own INI file and scratch folders. Not for production code.
#pragma once

#include <atomic>
#include <cstdint>

// Forgets the drive map, the logical and physical drive lists and their scan flags, the ignored
// letters, the error-report switches (FSERR, FSTB), the statistics and debug switches, and
// closes every open platform file and search.
void ZQFileResetForTests();

// The worker layer as before its start (ZQFileInit may run again), the offset switches on,
// the statistics zeroed. Called by ZQFileResetForTests.
void ZQFileWorkerForgetForTests();
// While set, the platform refuses every read and write that carries an offset (as a platform
// without positioned I/O does).
extern int32_t gZQFileRefuseOffsets;
// The disk file's buffer budget and counters as at start, and the search application name
// back to its default. Called by ZQFileResetForTests.
void ZQDiskFileForgetForTests();
// Called with the name of the step just done between the steps of the layer's writes that take
// several (a move to another file system, the user's copy of a shared file), so that a test can
// end a child process there. Null (the default) calls nothing.
extern void (*gZQFileStepHookForTests)(const char* step);
// Calls the hook (when one is set) with step; the layer calls it between the steps of its writes.
void ZQFileStep(const char* step);
// While set, launching a file waits for the desktop's opener to end.
extern int32_t gZQLaunchWaitsForTests;
// The first letter of made-up unique names (0-25); -1, the default, takes the tick count.
extern int32_t gZQUniqFirstLetterForTests;

struct tZQNativeDriveFacts;
// Drive facts for tests: when set and answering true for a mapped letter whose directory exists,
// the facts it fills (kind, serial, label, source of a network drive, space) replace the system's.
extern bool (*gZQDriveFactsHook)(int16_t letter, tZQNativeDriveFacts* facts);

// How many times this process has read the mount table (drive kinds and facts read it again only
// after a mount or unmount).
uint32_t ZQNativeMountTableLoadsForTests();

// How many folder listings this process has read from disk (a listing of a folder that has not
// changed since it was last read, and had settled then, is not read again).
uint32_t ZQNativeFolderListingsReadForTests();

// Fault injection: while gZQFaultEveryForTests is above 0, every Nth read (kind bit 1) or write
// (kind bit 2) of a file whose platform path begins with gZQFaultPathForTests fails with EIO;
// gZQFaultSeenForTests counts the reads and writes seen there.
extern const char* gZQFaultPathForTests;
extern int32_t gZQFaultEveryForTests;
extern int32_t gZQFaultKindForTests;
extern int32_t gZQFaultSeenForTests;

// Called on the sync thread before each sync handed to it (a file replaced with its syncs aside,
// ZQNativeReplaceFile), so that a test can hold the sync while tasks run. Null (the default)
// calls nothing.
extern std::atomic<void (*)()> gZQSyncAsideHookForTests;
