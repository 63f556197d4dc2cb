// Documents and file objects: the 668-byte document header and the parts after it in their fixed
// order, attachment and history records, and the 1024-byte file-object header with its two forks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/record/objtypes.h"
#include "store/record/recordbytes.h"

inline constexpr uint32_t kDocHeaderSize = 668;
inline constexpr uint32_t kAttachmentSize = 474;
inline constexpr uint32_t kHistorySize = 74;
inline constexpr uint32_t kExtNameSize = 228;
inline constexpr uint32_t kClassicNameSize = 58;
inline constexpr uint32_t kNameRecordSize = 122;
inline constexpr uint32_t kFileObjHeaderSize = 1024;
inline constexpr uint32_t kFileObjMagic = 0x5E7D3C9A;

// A name a directory list (object type 7) holds for the client to pick: the 122-byte name
// identity (the display name, client ID, home folder and name flags, the extension) and 8 bytes
// after it, cleared for a directory entry.
inline constexpr uint32_t kDirListNameSize = 130;
struct tDirListName : tRecordBytes<kDirListNameSize> {
  uint32_t ClientID() const { return U32(40); }
};

// Document header; fields not named are carried unchanged.
struct tDocHeader : tRecordBytes<kDocHeaderSize> {
  int16_t RefCount() const { return S16(0); }
  void SetRefCount(int16_t v) { SetS16(0, v); }
  float FormatStamp() const { return F32(2); }
  void SetFormatStamp(float v) { SetF32(2, v); }
  const uint8_t* From() const { return bytes + 10; }       // 58-byte classic name record
  const uint8_t* Second() const { return bytes + 68; }     // 58-byte classic name record
  const uint8_t* Subject() const { return bytes + 126; }   // length byte and 81 characters
  void SetSubject(const uint8_t* text) { SetPString(126, 82, text); }
  uint32_t UID() const { return U32(210); }
  void SetUID(uint32_t v) { SetU32(210, v); }
  uint16_t ToCount() const { return U16(214); }
  uint16_t CcCount() const { return U16(216); }
  uint16_t BccCount() const { return U16(218); }
  uint32_t BodySize() const { return U32(220); }
  uint16_t AttachCount() const { return U16(224); }
  uint16_t HistCount() const { return U16(226); }
  uint16_t FormID() const { return U16(228); }
  void SetFormID(uint16_t v) { SetU16(228, v); }
  uint32_t FormSize() const { return U32(230); }
  uint32_t SiteID() const { return U32(244); }
  void SetSiteID(uint32_t v) { SetU32(244, v); }
  uint32_t OriginUID() const { return U32(248); }
  void SetOriginUID(uint32_t v) { SetU32(248, v); }
  uint32_t OriginSiteID() const { return U32(252); }
  void SetOriginSiteID(uint32_t v) { SetU32(252, v); }
  int16_t AttachFilesSize() const { return S16(256); }
  uint16_t ExtNameCount() const { return U16(258); }
  uint16_t StyleSize() const { return U16(260); }
  uint16_t DocFlags() const { return U16(262); }
  uint16_t FwdCount() const { return U16(264); }
  uint16_t ClientDocAttachments() const { return U16(266); }
  uint32_t ThSize() const { return U32(268); }
  uint16_t Charset() const { return U16(272); }
  void SetCharset(uint16_t v) { SetU16(272, v); }
  uint32_t ISDSize() const { return U32(306); }
  uint16_t FormsFlags() const { return U16(310); }
  uint16_t PendingIcon() const { return U16(312); }
  uint32_t DocEdSize() const { return U32(314); }
  uint16_t EditorAttachments() const { return U16(318); }
  int16_t NameRecSizeField() const { return S16(320); }
  void SetNameRecSizeField(int16_t v) { SetS16(320, v); }
  // The size of one name record: the field at 320, 58 when it is 0.
  uint32_t NameRecSize() const { return NameRecSizeField() == 0 ? kClassicNameSize : uint32_t(NameRecSizeField()); }
  uint16_t ChatFlags() const { return U16(392); }
};
extern const tRecordField kDocHeaderFields[];
extern const size_t kDocHeaderFieldCount;

// The parts in file order, with the header field that sizes each and its record size (0: the
// field counts bytes; -1: the header's name record size).
struct tDocPartRow {
  int16_t part;
  uint16_t fieldOffset;
  uint8_t fieldSize;  // 2 or 4
  int16_t recordSize;
};
extern const tDocPartRow kDocParts[13];

// Offset of a part's first byte within the variable data (fromFileStart 0) or the file (1: plus
// 668); -1 with the report "Bad data type" for a part not in the table. The sum is 64 bits so
// that no header can make it wrap.
int64_t DocOffset(const tDocHeader& header, int16_t part, int fromFileStart);
// The byte size of Body, Form, Style, Th, ISD or DocEd; 0 for any other part.
uint32_t DocPartSize(const tDocHeader& header, int16_t part);
// The length in bytes of a part of either kind (counts times record sizes, or byte sizes).
int64_t DocPartLength(const tDocHeader& header, int16_t part);
// The name count of To, Cc, Bcc or Fwd; 0 for any other part.
uint16_t DocNameCount(const tDocHeader& header, int16_t part);
// The length of all parts together.
int64_t DocVarSize(const tDocHeader& header);
// 0, or 1007 when the header cannot describe a document: a name record size above 122 or
// negative, or parts whose total passes `fileSize` - 668 (when fileSize is not negative).
int CheckDocHeader(const tDocHeader& header, int64_t fileSize);

// Where an object's variable data begin and how long they are, from its header's bytes: 0, or
// 1008 for a type without variable data (back-link files give their entry count as the first
// 32-bit word of the header).
struct tDirHeader;
int ObjVarSizeOf(uint16_t type, const uint8_t* header, uint32_t headerLength, uint32_t fileSize,
                 int64_t* size, int64_t* offset);

// A new document header (the header already zero): reference count 1, the format stamp, the
// UID (a new one from `newUID` when *uid is 0), the post office's site ID as site and origin
// site, the form ID and name records of 122 bytes. The session's name and character set come
// from the caller through `session` (null: none).
struct tDocSession {
  const uint8_t* nameID;  // 122-byte name record of the session's user (classic part, extension)
  uint16_t charset;       // the session's character set
};
int InitDocHeader(tDocHeader* header, uint32_t* uid, uint16_t formID, uint16_t flags,
                  int systemForm, const tDocSession* session);

// Attachment record: the fixed part of an item record (184 bytes), the attachment flags, the
// file's type and creator, and from 206 the soft data (at most 268 bytes).
inline constexpr uint32_t kAttachSoftAt = 206;
// Attachment flags (offset 184): carried by the editor data; the high byte holds the fork of a
// partial upload.
inline constexpr uint16_t kAttachEditorData = 0x0001;
struct tAttachment : tRecordBytes<kAttachmentSize> {
  uint16_t ObjType() const { return U16(0); }
  uint16_t ItemFlags() const { return U16(14); }
  void SetItemFlags(uint16_t v) { SetU16(14, v); }
  int16_t Size() const { return S16(22); }
  const uint8_t* Name() const { return bytes + 24; }
  uint32_t ClientLength() const { return U32(168); }
  uint32_t ServerLength() const { return U32(172); }
  uint16_t AttachFlags() const { return U16(184); }
  void SetAttachFlags(uint16_t v) { SetU16(184, v); }
  uint32_t FileType() const { return U32(186); }
  uint32_t FileCreator() const { return U32(190); }
};
extern const tRecordField kAttachmentFields[];
extern const size_t kAttachmentFieldCount;

// History record: action (bits 0-7), blind-copy bit 8, client kind in bits 9-13.
inline constexpr uint16_t kHistoryBcc = 0x0100;
struct tHistory : tRecordBytes<kHistorySize> {
  uint16_t Action() const { return U16(0); }
  uint32_t Time() const { return U32(2); }
  const uint8_t* UserName() const { return bytes + 6; }
  uint32_t ClientID() const { return U32(30); }
};
extern const tRecordField kHistoryFields[];
extern const size_t kHistoryFieldCount;

// File-object header (type 35). A plain file of type 6 uses the same fields from offset 6 on
// in memory only.
struct tFileObjHeader : tRecordBytes<kFileObjHeaderSize> {
  uint32_t Magic() const { return U32(2); }
  uint16_t CurrentFork() const { return U16(6); }
  void SetCurrentFork(uint16_t v) { SetU16(6, v); }
  const uint8_t* Description() const { return bytes + 8; }
  uint32_t MacType() const { return U32(90); }
  uint32_t MacCreator() const { return U32(94); }
  uint16_t FinderFlags() const { return U16(98); }
  const uint8_t* FileName() const { return bytes + 100; }
  uint32_t DataSize() const { return U32(132); }
  void SetDataSize(uint32_t v) { SetU32(132, v); }
  uint32_t RezSize() const { return U32(136); }
  void SetRezSize(uint32_t v) { SetU32(136, v); }
  uint32_t CreationTime() const { return U32(140); }
  uint32_t ModTime() const { return U32(144); }
  uint16_t ForkOrder() const { return U16(148); }
  void SetForkOrder(uint16_t v) { SetU16(148, v); }
};
extern const tRecordField kFileObjHeaderFields[];
extern const size_t kFileObjHeaderFieldCount;

// The file information of a file object (header bytes 90-147) or of a plain file.
struct tMacFileInfo {
  uint32_t type = 0;
  uint32_t creator = 0;
  uint16_t finderFlags = 0;
  uint8_t name[32]{};  // length byte and at most 31 characters
  uint32_t dataSize = 0;
  uint32_t rezSize = 0;
  uint32_t created = 0;
  uint32_t modified = 0;
};
inline constexpr uint32_t kMacFileInfoAt = 90;
inline constexpr uint32_t kMacFileInfoSize = 58;
void GetMacFileInfo(const tFileObjHeader& header, tMacFileInfo* info);
void SetMacFileInfo(tFileObjHeader* header, const tMacFileInfo& info);

// A new file-object header: 1, the magic, description "Uploaded File", data fork first.
void InitFileObjHeader(tFileObjHeader* header);
// The offset in the header of a fork's size field (data 132, resource 136); 0 for another part.
uint32_t GetQVForkSizeOffset(int16_t fork);
// The file offset of a fork: the first at 1024, the second after the first rounded up to a
// multiple of 1024. -1 for a part that is not a fork.
int64_t QVForkOffset(const tFileObjHeader& header, int16_t fork);
// 0, or 1007 when the header is not a file object's or its forks pass the end of the file.
int CheckFileObjHeader(const tFileObjHeader& header, int64_t fileSize);

// The client a document is sent to, for the format conversion; null when there is no session.
struct tDocClient {
  uint32_t build;        // the client build number given at login
  uint16_t sessionKind;  // 14: a web session
};
// Removes the editor data for older clients: a client below build 5574, or a web session below
// build 7900, when the document has editor data. Every attachment loses flag bit 0, the DocEd
// bytes leave `varData` (the document's parts in memory, after the header) and the DocEd size
// becomes 0. 0, or 1007 (reported with "ConvertDocFormat") when the parts are shorter than the
// header says; nothing is changed then.
int ConvertDocFormat(const tDocClient* client, tDocHeader* header, uint8_t* varData,
                     uint32_t* varSize);
