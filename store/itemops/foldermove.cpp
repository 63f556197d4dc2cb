/*
 * Moves a folder on disk and its item record as one change, with a checksummed note in the server
 * folder as the memory of an unfinished move. MoveFolderItem writes the note, moves the folder,
 * lets MoveItem move the record, and then drops the note. RecoverFolderMove reads the same note at
 * start, looks at the source record to see which side won, and puts the folder there.
 */
#include "store/itemops/foldermove.h"

#include <cstring>

#include "base/crypto/zqcrc.h"
#include "base/mem/zqbyteorder.h"
#include "base/text/zqstring.h"
#include "postoffice/report/report.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/servernote.h"
#include "postoffice/server/voltable.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/itemops/itemops.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/file/cffile.h"
#include "zqfile/fork/zqwholefile_testing.h"

namespace {

constexpr char kMagic[] = "QVFLDMV1";
// The checksum fills the last 4 of the 68 bytes, so it starts at 64 and covers bytes 0-63; Pack
// must therefore compute it after every other field is set.
constexpr uint32_t kCRCAt = kFolderMoveNoteSize - 4;
constexpr int kBusy = 1021;

// There is one note name for the whole server, so a second move meanwhile would overwrite the note
// of the first. Each return after the flag is set has to clear it.
bool gMoving = false;

struct tNote {
  int16_t volume = 0;
  int32_t folder = 0;
  int32_t destinationParent = 0;
  int32_t number = 0;
  tOLink source;
};

void Pack(const tNote& note, uint8_t* bytes) {
  std::memset(bytes, 0, kFolderMoveNoteSize);
  std::memcpy(bytes, kMagic, 8);
  ZQPutLE16(bytes + 8, uint16_t(note.volume));
  ZQPutLE32(bytes + 10, uint32_t(note.folder));
  ZQPutLE32(bytes + 14, uint32_t(note.destinationParent));
  ZQPutLE32(bytes + 18, uint32_t(note.number));
  note.source.link.Encode(bytes + 22);
  ZQPutLE16(bytes + 60, note.source.type);
  ZQPutLE32(bytes + kCRCAt, CalcCRC32Long(bytes, kCRCAt));
}

bool Parse(const uint8_t* bytes, int32_t size, tNote* note) {
  // The size is compared first, because the magic and the checksum are read at fixed offsets that
  // a shorter note would not fill.
  if (size != int32_t(kFolderMoveNoteSize) || std::memcmp(bytes, kMagic, 8) != 0 ||
      ZQGetLE32(bytes + kCRCAt) != CalcCRC32Long(bytes, kCRCAt))
    return false;
  note->volume = int16_t(ZQGetLE16(bytes + 8));
  note->folder = int32_t(ZQGetLE32(bytes + 10));
  note->destinationParent = int32_t(ZQGetLE32(bytes + 14));
  note->number = int32_t(ZQGetLE32(bytes + 18));
  note->source.link = tDiskLink::Decode(bytes + 22);
  note->source.type = ZQGetLE16(bytes + 60);
  // A name length that reaches the size of its array would make later readers of the link run past
  // it, so such a note is refused even with a good checksum.
  return note->number >= 0 && note->source.link.name[0] < sizeof note->source.link.name;
}

int32_t WriteNote(const tNote& note) {
  uint8_t bytes[kFolderMoveNoteSize];
  Pack(note, bytes);
  return WriteServerNote(kFolderMoveNoteName, bytes, sizeof bytes);
}

// 1 and the note; 0 when there is none or it is not whole (then it is deleted).
int32_t ReadNote(tNote* note, int32_t* error) {
  uint8_t bytes[kFolderMoveNoteSize + 1] = {0};
  return ReadServerNote(
      kFolderMoveNoteName, bytes, int32_t(sizeof bytes),
      [](const uint8_t* b, int32_t size, void* out) {
        return Parse(b, size, static_cast<tNote*>(out));
      },
      note, "Folder move: incomplete note removed", error);
}

int32_t DeleteNote() { return RemoveServerNote(kFolderMoveNoteName); }

tOLink FolderLink(int16_t volume, int32_t folder, uint16_t type) {
  tOLink link;
  link.link.volume = volume;
  link.link.dirID = folder;
  link.type = type;
  return link;
}

// The folder into `parent` unless it lies there already.
int PutFolderIn(int16_t volume, int32_t folder, int32_t parent) {
  // Asking first makes the call repeatable: after a crash the folder may already be in its right
  // place, and then 0 is answered without a move.
  bool inside = false;
  int error = ObjFolderIsIn(volume, folder, parent, &inside);
  if (error == 0 && !inside) error = ObjMove(FolderLink(volume, folder, 0), volume, parent);
  return error;
}

}  // namespace

int MoveFolderItem(tOCB* source, int32_t number, tOCB* destination, tItemRec* item,
                   int32_t* newNumber, const uint8_t* request) {
  if (gMoving) return kBusy;
  gMoving = true;
  // The link is copied because MoveItem may change *item, while the way back still needs the
  // folder's volume and ID.
  const tDiskLink own = item->Link();
  tNote note;
  note.volume = own.volume;
  note.folder = own.dirID;
  note.destinationParent = destination->ofr->link.link.dirID;
  note.number = number;
  note.source = source->ofr->link;
  int error = WriteNote(note);
  if (error == 0) {
    const tOLink folder = FolderLink(own.volume, own.dirID, item->ObjType());
    error = ObjMove(folder, note.volume, note.destinationParent);
    if (error == 0) {
      ZQFileWriteStep();
      error = MoveItem(source, number, destination, item, newNumber, request);
      // The record stayed: the folder goes back beside it (or, failing that, at the next start).
      if (error != 0 && ObjMove(folder, note.volume, note.source.link.dirID) != 0) {
        // The note is kept here, since the folder is still at the destination while the record is
        // in the source.
        gMoving = false;
        return error;
      }
    }
    (void)DeleteNote();
  }
  gMoving = false;
  return error;
}

int32_t RecoverFolderMove() {
  tNote note;
  int32_t error = 0;
  if (ReadNote(&note, &error) == 0) return error;
  tOLink link = note.source;
  tOCB* container = nullptr;
  error = ObjOpen(&link, &container, fsRead, 0, 0);
  if (error != 0) return error;
  tItemRec record;
  // The index alone is not enough: a record moved out stays in its slot with kItemRemoved set, so
  // the flag and the folder's identity are checked as well.
  const bool stayed = ReadItem(*container->ofr, uint32_t(note.number), &record) == 0 &&
                      (record.Flags() & kItemRemoved) == 0 &&
                      record.Link().volume == note.volume && record.Link().dirID == note.folder;
  (void)CloseObj(container, kCloseListNone);
  Report(stayed ? "Folder move: undoing an interrupted move"
                : "Folder move: completing an interrupted move");
  error = PutFolderIn(note.volume, note.folder,
                      stayed ? note.source.link.dirID : note.destinationParent);
  // The note outlives a failed move of the folder, so the next start tries again.
  if (error != 0) return error;
  return DeleteNote();
}
