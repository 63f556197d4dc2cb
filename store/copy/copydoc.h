// Copying the parts of one open document into another: a part (name records converted between
// the two record sizes), one attachment with its own file, and one name or attachment.
//
// Threads: the task thread only.
#pragma once

#include <cstdint>

struct tOCB;

// The work buffer of a copy, and the one taken when memory is short.
inline constexpr int32_t kCopyBufferSize = 10240;
// The history action of an attachment copied out of a document.
inline constexpr int16_t kHistAttachCopied = 19;
// The access bit a destination carries while an attachment is copied into it.
inline constexpr uint32_t kAccessCopyingAttachment = 0x0100;

// Copies part `part` of the source document over the same part of the destination (loaded into
// its data buffer): To, Cc, Bcc and Fwd by name records (as one block when both documents use
// the same record size and kCopyMarkNames is not in flags, else record by record, cut or
// zero-extended, flags bit 15 set with kCopyMarkNames); the extended names; Body, Style, DocEd,
// Form and Th by their bytes. The header's count or size follows; the destination is marked
// changed. Bytes move in pieces of at most bufferSize. 0, 1017 for another part, or an error (the
// part is then left empty).
[[nodiscard]] int CopyDoc(tOCB* source, tOCB* destination, int16_t part, uint8_t* buffer,
                          int32_t bufferSize, uint32_t flags);

// Copies attachment `index` of the source into the destination at *position (-1 or past the end:
// appended; *position receives where). A file or text attached to a document with parts gets a
// new file of its own in the destination's folder and a record with its name and subject in the
// destination's character set; an attached document, or any attachment copied into a container,
// becomes a new item (attachment record) of the destination copied as a stored document.
// *editor receives the record's editor flag. 0, 1014 (the source has no attachments), 1020 (an
// index past the end) or the copy's error; on an error nothing is left in the destination.
[[nodiscard]] int CopyAttachment(tOCB* source, tOCB* destination, int32_t index,
                                 int32_t* position, uint8_t* buffer, int32_t bufferSize,
                                 int32_t* editor);

// Copies name `index` of name part 4, 5, 8 or 34 into name part `destinationPart` of the
// destination at *position, or attachment `index` (part 7; destination part 0 or 7) to
// *position (-1 appends). An attachment copied out of a document that is not editor data adds
// history record 19 to the source when a session is current. 0, 1020 (a negative index), 1017
// (another part) or the copy's error.
[[nodiscard]] int CopyComponent(tOCB* source, tOCB* destination, int16_t part, int32_t index,
                                int16_t destinationPart, int32_t* position);
