// Balancing a directory index: the raw reader that walks the packed records of one index of the
// current directory in page order, and the balanced layout computed from an index's data (its
// page count from the bytes it holds, each page's low key from the record that starts it).
//
// Threads: the rebuild runs at start-up, before sessions; the reader takes the page locks of the
// pages it reads.
#pragma once

#include <cstdint>

#include "postoffice/dir/odstore.h"

// The page size a balanced index aims at: 14000 for the name index (1), 7000 for the user-ID
// (2) and CID (3) indexes.
int32_t BestPageSize(int32_t indexNumber);

// Positions the cursor before the first record of index 1 (name), 2 (user ID) or 3 (CID) of
// dir (null: DefaultOD). 0; 1015 when that index is not loaded; 1017 for another number.
[[nodiscard]] int32_t ODBeginRawRead(tOrgDir* dir, tODRCB* cursor, int32_t indexNumber);
// The next packed record of the index in page order, read whole into packed (530 bytes), and its
// length: 0; 1020 after the last page; 1050 for a record length outside 1-530; page errors. The
// page is closed at the end and on errors.
[[nodiscard]] int32_t ODReadNextRawCR(tODRCB* cursor, int32_t* length, uint8_t* packed);
// Reads raw records until their lengths add up to at least byteCount or the index ends; the
// first record's key becomes the page's low key (left as it is when none is left); with a file
// the records are also written to it. 0 (the index's end included); read and write errors.
[[nodiscard]] int32_t ReadCopyODPageData(tODRCB* cursor, CFile* file, int32_t byteCount,
                                         tPageIndexMemRec* page);

// The balanced layout of index indexNumber (named indexName) of the directory in
// (sourceVolume, sourceOrgDirID), which must be the current one: page count and size from the
// sizes of its page files, shown on the console. Below 10000 bytes: 1 folder of 10 pages and 0
// bytes per page. The cursor is left set for ODReadNextRawCR. 0; 1015 when the index is not
// loaded; file errors.
[[nodiscard]] int32_t BalanceIndex(int16_t sourceVolume, int32_t sourceOrgDirID,
                                   int32_t indexNumber, const char* indexName, tODRCB* cursor,
                                   int32_t* bytesPerPage, int32_t* folders,
                                   int32_t* pagesPerFolder);

// The pages, folders and bytes per page of a balanced index of total bytes (pages limited to
// 10-900, a square of folders); total below 10000 gives 10 pages in 1 folder and 0 bytes.
void BalancedLayout(int64_t total, int32_t indexNumber, int32_t* bytesPerPage, int32_t* folders,
                    int32_t* pagesPerFolder);
