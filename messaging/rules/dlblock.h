// Download blocks of privilege groups: a group's block list (CR-separated lines, each a
// file-name wildcard such as "*.exe" or a type/creator line such as "TEXT:????") stops its
// members from downloading, uploading, attaching or opening a matching file.
//
// Threads: the task thread (the group table is read).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kAttachmentBlocked = 1107;

// 1 when the block list text (length bytes, CR-separated lines of at most 80 characters)
// blocks the file: its type and creator are tested first, then its name. name is
// length-prefixed and tested whole; type and creator hold their first character in the most
// significant byte.
int BlockListBlocks(const uint8_t* text, size_t length, const uint8_t* name, uint32_t type,
                    uint32_t creator);
// 1 when the group's list blocks the file, else 0 (a group not live, or without a list, blocks
// nothing). A block is reported as an information line.
int CheckGroupDownloadList(const uint8_t* name, uint32_t type, uint32_t creator, int16_t group);
// 1 when the All Users group or a group of the list (a directory entry's privilege-group list),
// in that order, blocks the file; the first block ends the search. 0 otherwise.
int CheckBlockedDownload(const uint8_t* name, uint32_t type, uint32_t creator,
                         const uint8_t* groupList);
