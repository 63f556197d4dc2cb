// A small tree of objects on the test post office: a desktop "Desk" in Users, a mailbox in it,
// a folder in the mailbox and a message with a subject and a body in the folder, made through
// the store's own routines and closed again.
#pragma once

#include <cstring>

#include "pstrings.h"
#include "store/object/objclose.h"
#include "store/io/objio.h"
#include "store/object/objopen.h"
#include "store/io/openobj.h"

namespace storetree {

inline constexpr char kBody[] = "Dinner at eight; bring the map.";

struct Created {
  tOLink desktop, mailbox, folder, message;
};

// 0 or the first error.
inline int CreateTree(Created* made) {
  tOCB* desktop = nullptr;
  made->desktop = tOLink{};
  made->desktop.link.volume = 1;
  made->desktop.link.dirID = 0xD002;
  std::memcpy(made->desktop.link.name, "\x04" "Desk", 5);
  made->desktop.type = kObjDeskTop;
  int32_t index = -1;
  int error = ObjCreate(&made->desktop, nullptr, &desktop, &index, 0, 0);
  if (error != 0) return error;
  tOCB* parent = desktop;
  tOCB* mailbox = nullptr;
  index = -1;
  error = ItemCreate(kObjConf, PStr("Mailbox").b, 0, &parent, &index, &mailbox, nullptr, 0,
                     nullptr, nullptr, 0);
  if (error != 0) return error;
  made->mailbox = mailbox->ofr->link;
  parent = mailbox;
  tOCB* folder = nullptr;
  index = -1;
  error = ItemCreate(kObjFolder, PStr("Trips").b, 0, &parent, &index, &folder, nullptr, 0,
                     nullptr, nullptr, 0);
  if (error != 0) return error;
  made->folder = folder->ofr->link;
  parent = folder;
  tOCB* message = nullptr;
  index = -1;
  error = ItemCreate(kObjMessage, PStr("Ada").b, 0, &parent, &index, &message, nullptr, 0,
                     nullptr, nullptr, 0);
  if (error != 0) return error;
  made->message = message->ofr->link;
  // The body goes through the record's data buffer, as the editors leave it.
  _OFR* r = message->ofr;
  r->Doc()->SetSubject(PStr("Saturday").b);
  const int32_t length = int32_t(std::strlen(kBody));
  r->Doc()->SetU32(220, uint32_t(length));
  error = smOpen(length, length, &r->data, 0);
  if (error != 0) return error;
  std::memcpy(smBytes(&r->data), kBody, size_t(length));
  r->dataEditor = message;
  r->dirty = 1;
  for (tOCB* ocb : {message, folder, mailbox, desktop}) {
    error = CloseObj(ocb, kCloseListNone);
    if (error != 0) return error;
  }
  FlushVolumes();
  return 0;
}

}  // namespace storetree
