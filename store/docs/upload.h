// File uploads: blocks appended to the fork being uploaded of a plain file (type 6) or a file
// object (type 35), the switch to the other fork and the close when both are complete; changes
// inside a file object's forks; the partial mark of an upload that ended early; the removal of
// a document's attachment with its file.
//
// Threads: the task thread only.
#pragma once

#include <cstdint>
#include <string_view>

struct tOCB;
struct tMacFileInfo;

// Appends the block to the fork (12 data, 13 resource) of the OCB's file: at the fork's size for
// a plain file, at the fork's offset plus its size for a file object. With `complete` the fork
// is done: after the last fork of the fork order the upload is complete and the object closed
// (*ocb null); otherwise the OCB switches to the other fork. A failure is reported ("Upload
// failure"), the object closed (*ocb null; its item stays partial) and the error returned.
// 0 or an error; `list` is the list the OCB is on (tQType of CloseObj).
[[nodiscard]] int InsertFile(const void* data, int32_t length, int32_t complete, int16_t fork,
                             tOCB** ocb, int32_t list);
// As InsertFile, the block's bytes held with those of the blocks before it (ObjWriteGathered):
// they reach the file when the fork is complete, when they fill the room, when anything else
// reads or writes the file or closes the object, or at FlushGatheredUpload. A session gathers the
// blocks of the requests it serves in one pass and writes them before it serves anything else.
[[nodiscard]] int InsertFileGathered(const void* data, int32_t length, int32_t complete,
                                     int16_t fork, tOCB** ocb, int32_t list);
// Writes the held bytes of an upload: 0, or the failed write's error, the upload then failed as
// InsertFile's failures (the fork's size back to the bytes written, the object closed; *objID its
// client's number, else 0).
[[nodiscard]] int FlushGatheredUpload(int16_t* objID);
// Overwrites bytes inside a fork of a file object. 0, 1017 (not a file object), 1020 (a
// negative offset or length, or a range past the fork's size), or the switch's or write's error.
[[nodiscard]] int UpdateFileData(tOCB* ocb, const void* data, int32_t length, int32_t offset,
                                 int16_t fork);
// Cuts a fork of a file object to `length` bytes (offset must be -1). 0, 1017 (not a file object,
// or another offset), 1020 (a length above the fork's size or negative).
[[nodiscard]] int DeleteFileData(tOCB* ocb, int32_t offset, int32_t length, int16_t fork);
// Marks the OCB's item (flags 0x0400 and 0x0002, kind word the fork) or attachment record (flag
// 0x0400, the fork in the high byte of its attachment flags) as partially uploaded; failures are
// reported with "Mark partial".
void PartialFile(tOCB* ocb);
// 1 when an attachment record of the document carries the partial flag, else 0.
int HasPartialAttachments(tOCB* document);
// Removes attachment `index` of the document and its file: the record is removed and the
// document written before the file is deleted, so no stored record points to a deleted file.
// 0, 1008 (no change right), 1020 (no such attachment), 1021 (the attachment is open), or the
// error of removing the record or writing the document (the attachment then stays whole).
// A failure to delete the file afterwards is reported ("Deleting attachment") and answers 0.
[[nodiscard]] int DeleteAttach(tOCB* document, int32_t index);

// Uploads the whole fork (12 data, 13 resource) of the OCB's file in blocks of `block` bytes, the
// last one completing the fork (InsertFile's rules; *ocb null once the upload is complete).
[[nodiscard]] int UploadForkBytes(tOCB** file, std::string_view bytes, int16_t fork, size_t block);

// Attaches a new file object to the document with both forks: its record (partial until the
// forks are in; the name, type, creator and dates of `info`, the sizes of the forks), the file in
// the document's folder, then the forks, data fork first, written in blocks of `block` bytes as
// an upload arrives. 0, or an error: a file whose record could not be added is deleted (the
// store's quiet delete); one cut short stays partial in its record.
[[nodiscard]] int AttachNewFile(tOCB* document, tMacFileInfo info, std::string_view data,
                                std::string_view rez, size_t block);
