// Commands from other processes (the copy-data message): a local socket in a private (0700)
// folder. A client connects and sends one record as one message: the record's type (32 bits),
// its size (32 bits) and that many bytes; it gets the handler's 32-bit answer back. Only a peer
// of the server's own user is served (its uid read from the socket, SO_PEERCRED); records larger
// than kZQConMaxRecord are refused. Served from the console's pump, on the main thread.
#pragma once

#include <cstdint>
#include <string>

constexpr uint32_t kZQConMaxRecord = 4096;
// The record of a console command: its type, its least size, and the offset of its text (after
// the 16-bit command id); the text ends at its NUL.
constexpr uint32_t kZQConCommandRecord = 273;
constexpr uint32_t kZQConCommandMinSize = 260;
constexpr uint32_t kZQConCommandTextAt = 4;

// The handler of a record (the server's OnCopyData); sender is the peer's process id.
extern int32_t (*gOnCopyData)(uintptr_t sender, uint32_t type, uint32_t size, const void* data);

// Creates folder (0700, or makes an existing one 0700 when it is ours) and listens on
// folder/"command.sock" (0600). False, with the reason printed, when it cannot.
bool ZQConOpenCommandSocket(const std::string& folder);
void ZQConCloseCommandSocket();
// The socket's path (empty while closed).
const std::string& ZQConCommandSocketPath();
// Whether a connection or a record waits to be served (the pump would serve it now). While the
// main loop watches every descriptor of the socket, the first call after one of its looks at
// them answers what that look saw instead of polling (see ZQConWatchedLook).
bool ZQConCommandSocketPending();
// Told of every descriptor of the socket when it opens (true) and closes (false), so that a
// waiting main loop wakes on its input (the task kernel's ZQTaskWatchDescriptor); may be null.
// It answers whether it watches the descriptor.
extern bool (*gZQConWatchDescriptor)(int fd, bool watch);
// Told by the main loop each time it has looked at every descriptor it watches (its wait, or its
// poll between tasks): whether one of them had input. The look stands for the poll of the next
// ZQConCommandSocketPending only, and serving the socket makes it out of date.
void ZQConWatchedLook(bool input);
// Serves the connections waiting now; answers how many records reached the handler.
int ZQConServeCommandSocket();
// Serves one accepted connection (a local SOCK_SEQPACKET socket) whose record may have arrived:
// 1 when the record reached the handler, 0 when it was refused or dropped, -1 when nothing has
// arrived yet.
int ZQConServeConnection(int fd);
// For tests: the uid a peer must have (by default the server's own effective uid).
void ZQConSetCommandSocketUidForTests(uint32_t uid);

// The client side: sends one record to the socket at path and answers the handler's answer in
// *answer. False when the server cannot be reached, refused the record or did not answer.
bool ZQConSendCommand(const std::string& path, uint32_t type, const void* data, uint32_t size,
                      int32_t* answer);
