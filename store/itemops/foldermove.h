// Moving a container item together with its folder: the item's folder goes into the folder of
// the destination container and the item record into the destination, as one change. The folder
// is moved first; when the record's move fails the folder goes back beside the record.
//
// Neither step can be made together with the other on the disk, so the move keeps a note
// "FoldMove" in the server folder while it runs: written whole (a temporary file renamed over it)
// before the folder moves, and deleted once the record has moved or the folder is back. The next
// start (RecoverFolderMove) finds a note a crash left and puts the folder where its record is:
// beside the source's record while the source still holds it (the move undone), else in the
// destination's folder (the move completed).
//
// Note "FoldMove" (little-endian, 68 bytes):
//    0  8  "QVFLDMV1"
//    8  2  volume (the folder, both containers)
//   10  4  folder ID of the moved folder
//   14  4  folder ID the destination container lies in
//   18  4  the item's number in the source container
//   22 38  the source container's link (tDiskLink's stored form)
//   60  2  the source container's object type
//   62  2  0
//   64  4  CRC-32 of bytes 0-63
// A note that is short or fails its check belongs to a move that never began: it is deleted.
//
// One folder move runs at a time; another one meanwhile is refused as busy (1021).
//
// Threads: the task thread of the session that moves, and the start-up task.
#pragma once

#include <cstdint>

#include "store/record/container.h"

struct tOCB;

inline constexpr char kFolderMoveNoteName[] = "FoldMove";
inline constexpr uint32_t kFolderMoveNoteSize = 68;

// The item (a container whose folder lies in the source container's folder, on the
// destination's volume) and its folder into the destination: 0 and *newNumber, 1021 while another
// folder move runs, or the first error (the folder and the record then where they were).
// `request` as for MoveItem.
int MoveFolderItem(tOCB* source, int32_t number, tOCB* destination, tItemRec* item,
                   int32_t* newNumber, const uint8_t* request);

// At start: completes or undoes the folder move a crash interrupted (see above), and deletes its
// note. 0 when there was none or it was settled; else the error (the note then stays).
[[nodiscard]] int32_t RecoverFolderMove();
