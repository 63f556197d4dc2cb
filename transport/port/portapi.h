// The port calls: everything above the transports talks to a connection through these calls
// over a link handle (tLinkCB). Every call that takes a handle checks it first with QVPIsValid;
// on a bad handle the calls that answer an error code answer 1027
// (QVPSetEncryptionTypeAndKeyBytes: 1007), the calls that answer a value answer 0
// (QVPGetDLEncryptionParm: 1), and the others do nothing.
//
// All calls run in the cooperative task that owns the link; the waits give up the processor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/text/zqkeyword.h"
#include "transport/link/dlink.h"
#include "transport/link/qvp.h"
#include "transport/link/qvpopen.h"

// Installs the classes of the port types this build carries: 0 (in-process pipe) CSessQVP over
// CDLPipe; 4, 13, 14 (serial lines) CSessMdm over CDLSerial; 8 (TCP) CSessWTCP over CDLStrm;
// 9 (TCP with serial framing) CSessWTCP over CDLSerial; 15 (local stream pipe) CSessPipe over
// CDLStrm; 16 (telephony line) CSessTAPI over CDLSerial. Port types whose transports are not
// built (AppleTalk, IPX, ISDN, UDP) answer 1072 from QVPOpen.
void QVPInstallPortTypes();

// 1 when the handle names a live link; else 0 after one of the messages
// "QVP: Reference to invalid or NULL LCB (%08lXh).\n" (a handle below 0xFFFF),
// "QVP: Reference to deallocated LCB (%08lXh).\n" (a disposed link) or
// "QVP: Invalid LCB (%08lXh != %08lXh).\n" (the handle and what its table entry names).
int QVPIsValid(tLinkCB link);

// One step of the link (opening, up, closing); its result.
int QVPIdle(tLinkCB link);
// True when the link has nothing to do until its peer sends, and the running task is woken (event
// bit kQVPSocketWake) when the peer does: the task may then wait instead of polling. False for
// an invalid link and for links that cannot tell. Output the link holds back to gather it with
// later writes is sent first: the caller is about to wait.
bool QVPWaitsForInput(tLinkCB link);
// True when nothing the peer sent is known to wait on the link (see CDLink::InputQuiet): nothing
// received and untaken, and no report of the medium readable since it was last found dry. False
// for an invalid link and for links that cannot tell. Sends nothing.
bool QVPInputQuiet(tLinkCB link);
// The caller has nothing more to send now: output the link holds back to gather it with later
// writes goes to the medium (nothing happens when none is held, or for an invalid link).
void QVPPushOutput(tLinkCB link);
// For a caller outside the task kernel that drives the link by its idle steps: with on set, what
// it writes is held until its next QVPIdle, QVPReceive, QVPWaitsForInput or QVPPushOutput (or
// until 16 KB are held), so requests written one after another leave in one send.
void QVPGatherUntilIdle(tLinkCB link, int on);
// The link's state word (bit 0x01 up, 0x02 transmit side idle, 0x08 failed) and, when record is
// not null, its status record.
int QVPStatus(tLinkCB link, uint32_t* state, tQVPStatus* record);
// Packs the record (kQVPRecordSize bytes, host order; a reply when reply is set) into a free
// transmit slot, waiting for one, and runs one step of the data link: 0 or the link's error.
int QVPSend(tLinkCB link, int code, const void* record, int reply);
// As QVPSend for a record the caller packed itself: a reply goes out with packedLength bytes.
int QVPSendPacked(tLinkCB link, int code, const void* record, int32_t packedLength, int reply);
// The next received record (kQVPRecordSize bytes, host order): 0 with *code 0 when none waits.
int QVPReceive(tLinkCB link, int* code, void* record, int* reply);
// Starts an orderly close (the caller goes on calling QVPIdle, then disposes the handle): 0.
int QVPClose(tLinkCB link);
// Shuts the medium of a link another task drives down at once (a TCP connection in both
// directions; a datagram link fails; other media are left alone): that task finds the link ended
// at its next step and closes it its own way.
void QVPHangUp(tLinkCB link);
// Destroys the link with its session and data link: 0 (1027 for a bad handle).
int QVPDispose(tLinkCB link);
// The data link's negotiated payload size in bytes.
uint32_t QVPPacketSize(tLinkCB link);

// Reads NETBUFS (default 8), NETQ (default 1) and ENET (default 0) from a keyword text, installs
// the built-in port types and sizes the process's table of local pipes to NETQ slots: the pipe
// table's result.
int QVPBegin(const char* text);
// 0; nothing to release.
int QVPEnd();
// Installs the sizer of the local pipes' table that QVPBegin calls (QVPInitPipeTable until
// another is installed; null removes it).
void QVPSetPipeTableSizer(int (*sizer)(uint32_t slots));

// Hands a trace keyword text to the session and then to the data link.
void QVPDebug(tLinkCB link, const char* text);

// Installs the packet cipher: 0, 1007 (a bad handle or a short key) or 1109.
int QVPSetEncryptionTypeAndKeyBytes(tLinkCB link, uint32_t type, const uint8_t* txKey,
                                    size_t txLength, const uint8_t* rxKey, size_t rxLength);
// The link's current cipher type bits.
uint32_t QVPGetEncryptionType(tLinkCB link);
// The preferred cipher type and the mask of acceptable ones of a security level:
//   0 None (None), 1 Legacy (None, Legacy), 2 CAST (CAST), 4 Legacy (Legacy, CAST),
//   3 and every other level Legacy (None, Legacy, CAST);
// every mask is then completed upwards (a level that accepts None accepts Legacy, one that
// accepts Legacy accepts CAST), so a stronger cipher never fails a level.
void QVPGetSupportedEncryptionTypes(int32_t level, uint32_t* preferred, uint32_t* acceptable);
// The data link's QVPENCRYPT setting (1 for a bad handle).
int32_t QVPGetDLEncryptionParm(tLinkCB link);

// Reads one keyword's value from a keyword text into out as a length-prefixed text of at most
// most characters (out holds most + 1 bytes; most is cut to 255); empty when the keyword is
// missing.
void QVPGetKWParm(const char* keyword, const char* text, uint8_t* out, int most);
// Parses the connection text and then the settings text (each when present) into record
// through table: 0.
int CfgRecToStruct(const tCfgRec* cfg, const tKeyWordList* table, void* record);

// On: every reply sent on the link carries bit 7 in its command byte; off clears it.
void QVPTwoWay(tLinkCB link, int on);
void QVPSetServerVersion(tLinkCB link, int32_t version);
int32_t QVPGetServerVersion(tLinkCB link);
void QVPSetClientVersion(tLinkCB link, int32_t version);
int32_t QVPGetClientVersion(tLinkCB link);
void QVPSetUserData(tLinkCB link, uint32_t value);
uint32_t QVPGetUserData(tLinkCB link);

// Waits, giving up the processor, until the data link has no transmission pending: 0, or 1027
// once 4 seconds have passed.
int QVPWaitDL(tLinkCB link);
// The data link's address text of a kind (tAddrStrType) into text (room bytes): the link's
// result; a bad handle gives an empty text and 1027.
int QVPGetAddrStr(tLinkCB link, int kind, char* text, size_t room);

// Sends one protocol-1 packet straight through the data link's raw send, outside the window:
// a 7-byte header (id 0, sequence 0, the code, byte-sum check, one-byte length), then length
// bytes of the record after converting it in place to wire order (as a reply when reply is
// set). 0 (a pending send counts as sent), the link's error, or 1007 for a length outside
// 0..255 (a one-byte length cannot announce more).
int QVPSendPacket(tLinkCB link, int code, void* record, int32_t length, int reply);
// Takes one raw packet from the data link: 0 with *code 0 when none waits. The record
// (kQVPRecordSize bytes) is cleared; when the packet's byte-sum check matches, its payload is
// copied in unconverted and *code is its command byte, else *code is 0.
int QVPGetPacket(tLinkCB link, int* code, void* record);

// Orders two network addresses: -1, 0 or 1. Null addresses: both equal, a null first one is
// greater. Then by length, then by family; IP addresses by their 32-bit address and, when
// comparePorts is set, their port (both unsigned as stored); other families by their bytes.
int QVPCompareNetAddr(const tQVNetAddr* a, const tQVNetAddr* b, int comparePorts);

// Called for each TAPI (16) or ISDN (18) line: name, port type, line index, the caller's value,
// the line's permanent id and its address or channel count; a closing call has no name.
using tQVPEnumPortsFn = void (*)(const char* name, tPortIOType type, int32_t index,
                                 uintptr_t user, uint32_t permanentId, uint32_t count);
// Enumerates the lines of a port type. The TAPI and ISDN line systems are not built here: the
// closing call is made (index -1 for TAPI, 0 for ISDN) and 1072 answered; other types 1072.
int QVPEnumPorts(tPortIOType type, tQVPEnumPortsFn callback, uintptr_t user);

// Joins the line numbers to a port name in text (room characters and a terminating zero):
// TAPI (16) appends "#first#SECOND" (decimal, upper-case hexadecimal); ISDN (18) makes
// "ISDNfirst:name#second" (room at most 255). A result that does not fit empties the text;
// other port types leave it unchanged.
void QVPBuildPortStr(tPortIOType type, char* text, size_t room, uint32_t first, uint32_t second);
// Splits them off again in place; missing parts give 0.
void QVPParsePortStr(tPortIOType type, char* text, uint32_t* first, uint32_t* second);

// Opens the system's modem control panel: there is none on this platform, 1017.
int QVPRunModemsCP();
