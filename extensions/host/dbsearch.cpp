// The built-in search in slot 0: it answers the search form. The transaction gets the form's
// criteria and the folder to search as parts, then walks the folder (and, when asked, its
// subfolders, at most 20 deep, never a folder already on its way down) one item per poll,
// testing each searchable item with the keyword search and delivering each hit as an item
// record. A folder's items are read in runs, and each document, where the store allows it, whole
// in one read through the folder held open (tDocReader). The names of the folders it passed are
// kept as path components, so that a hit's location ("Outer:Inner:") and its path can be given.
//
// Threads: the task thread, inside the session task that polls the search.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "base/format/zqprintf.h"
#include "extensions/host/dbhost.h"
#include "messaging/rules/itemsearch.h"
#include "postoffice/stats/statslog.h"
#include "seams/server/engineseam.h"
#include "store/access/access.h"
#include "store/io/docread.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/container.h"
#include "store/record/formdata.h"
#include "store/record/objtypes.h"
#include "task/zqticks.h"
#include "zqfile/file/zqnativewrite.h"

namespace {

constexpr int32_t kMaxSearches = 64;
constexpr int32_t kMaxDepth = 20;
constexpr int32_t kMaxComponents = 200;
constexpr int32_t kMaxLocation = 200;
constexpr int16_t kUnknownTrans = 7005;
constexpr int16_t kNoMorePart = 7006;
constexpr int16_t kBusy = 1018;
constexpr int32_t kExcerpt = 41;
// Access a folder must give to be searched: read and list.
constexpr uint32_t kAccessSearchable = 0x200 | 0x400;
constexpr uint32_t kHitRightsMask = 0x1DF80;
// A folder's write access, and the reverse bit of its view flags (header offset 558).
constexpr uint32_t kAccessWrite = 0x40;
constexpr size_t kViewFlagsAt = 558;
constexpr uint16_t kViewReverse = 0x8000;
// Item flags of an item left out: deleted, hidden.
constexpr uint16_t kItemSkipped = 0x0001 | 0x0010;
// The statistics event of a finished search.
constexpr int32_t kStatsSearch = 35;
// Items of a folder read in one run.
constexpr int32_t kItemRun = 32;

struct tLevel {
  tOCB* parent = nullptr;
  int32_t count = 0;
  int32_t index = 0;
  bool reverse = false;
  uint8_t name[64] = {0};  // the subfolder entered from here
  int16_t component = 0;   // the parent folder's component
};

struct tComponent {
  uint8_t name[64] = {0};
  int16_t parent = 0;
};

struct tTransRec {
  int32_t state = 0;
  tOLink folder;           // the folder to open next
  bool haveFolder = false;
  int16_t folderType = 0;
  tLevel stack[kMaxDepth];
  tOCB* current = nullptr;
  int32_t depth = 0;
  int32_t count = 0;
  int32_t index = 0;
  bool reverse = false;    // the current folder is read from its last item
  uint8_t text[256] = {0};
  std::vector<tSearchPattern> words;  // the text's words, made when the text is given
  tSearchOptions options;
  uint32_t cutoff = 0;
  uint8_t folderName[64] = {0};
  int32_t component = 0;   // of the current folder
  tComponent components[kMaxComponents];
  int32_t ncomponents = 0;
  uint32_t time = 0;
  int32_t hits = 0;
  int32_t limit = 0;
  tSearchContext context;
  tItemRec hit;
  tDocReader reader;       // the documents of the folder searched, read whole
  // The current folder's items read last in one run (first .. first + count - 1), while no
  // file has changed since (the stamp).
  tItemRec run[kItemRun];
  int32_t runFirst = 0;
  int32_t runCount = 0;
  uint64_t runStamp = 0;
};

std::unique_ptr<tTransRec> TransTable[kMaxSearches + 1];

tTransRec* TransIDtoTR(uint32_t id) {
  return id >= 1 && id <= uint32_t(kMaxSearches) ? TransTable[id].get() : nullptr;
}

uint32_t Now() { return ZQTaskRoughDateTime(nullptr); }

void CopyName(ConstStringPtr from, uint8_t to[64]) {
  const uint8_t n = std::min<uint8_t>(from[0], 63);
  to[0] = n;
  std::memcpy(to + 1, from + 1, n);
}

int16_t AddCompRec(tTransRec* tr, ConstStringPtr name, int16_t parent) {
  if (tr->ncomponents >= kMaxComponents) return -1;
  tComponent& c = tr->components[tr->ncomponents];
  CopyName(name, c.name);
  c.parent = parent;
  return int16_t(++tr->ncomponents);
}

// Components for every stack level and the current folder that has none yet; the current
// folder's component.
int16_t UpdateCompTable(tTransRec* tr) {
  for (int32_t level = 0; level < tr->depth; ++level) {
    tLevel& l = tr->stack[level];
    if (l.component != 0) continue;
    l.component = level == 0 ? AddCompRec(tr, tr->folderName, 0)
                             : AddCompRec(tr, tr->stack[level - 1].name, tr->stack[level - 1].component);
  }
  if (tr->component == 0) {
    tr->component = tr->depth == 0
                        ? AddCompRec(tr, tr->folderName, 0)
                        : AddCompRec(tr, tr->stack[tr->depth - 1].name,
                                     tr->stack[tr->depth - 1].component);
  }
  return int16_t(tr->component);
}

// Item `at` of the current folder: from the run read last when no file changed since, else
// read with the next items in the walk's direction (one by one where a run cannot be read).
int ItemAt(tTransRec* tr, int32_t at, tItemRec* item) {
  const uint64_t stamp = gZQNativeFileChanges.load(std::memory_order_acquire);
  if (tr->runCount == 0 || stamp != tr->runStamp || at < tr->runFirst ||
      at >= tr->runFirst + tr->runCount) {
    tr->runCount = 0;
    const int32_t first = tr->reverse ? std::max(0, at - kItemRun + 1) : at;
    const int32_t count = tr->reverse ? at - first + 1 : std::min(kItemRun, tr->count - at);
    if (count <= 1 || ReadItems(*tr->current->ofr, uint32_t(first), uint32_t(count), tr->run) != 0)
      return ReadItem(*tr->current->ofr, uint32_t(at), item);
    tr->runFirst = first;
    tr->runCount = count;
    tr->runStamp = stamp;
  }
  *item = tr->run[at - tr->runFirst];
  return 0;
}

void CloseFolder(tOCB** ocb) {
  if (*ocb != nullptr) (void)CloseObj(*ocb, kCloseListNone);
  *ocb = nullptr;
}

void FinishFolder(tTransRec* tr) {
  CloseFolder(&tr->current);
  tr->runCount = 0;
  if (tr->depth == 0) {
    tr->state = 5;
    tr->time = Now() - tr->time;
    return;
  }
  tLevel& l = tr->stack[--tr->depth];
  tr->current = l.parent;
  l.parent = nullptr;
  tr->count = l.count;
  tr->index = l.index;
  tr->reverse = l.reverse;
  tr->component = l.component;
  tr->state = 2;
}

int OpenFolder(tTransRec* tr) {
  tOLink link = tr->folder;
  link.type = uint16_t(tr->folderType != 0 ? tr->folderType : link.type);
  tOCB* folder = nullptr;
  int rc = ObjOpen(&link, &folder, fsRead, 0, 0);
  if (rc == 0) {
    rc = SetAccess(nullptr, folder, 0);
    if (rc != 0) {
      CloseFolder(&folder);
      return rc;
    }
  }
  if (rc != 0 || folder == nullptr || (folder->access & kAccessSearchable) != kAccessSearchable ||
      folder->ofr == nullptr || !ObjHasProp(folder->ofr->objType, kPropContainer)) {
    CloseFolder(&folder);
    // The folder is passed over as if it had been searched.
    tr->current = nullptr;
    FinishFolder(tr);
    return 0;
  }
  tr->current = folder;
  tr->runCount = 0;
  // The folder's own order: its sort bit for a writer, the user's preference in a conference
  // read by others.
  if ((folder->access & kAccessWrite) != 0)
    tr->reverse = (folder->ofr->Dir()->U16(kViewFlagsAt) & kViewReverse) != 0;
  else
    tr->reverse = folder->objType == kObjConf && sgd != nullptr && (sgd->userPrefs.listOrder & 1) != 0;
  tr->index = 0;
  tr->component = 0;
  tr->count = int32_t(folder->ofr->Dir()->FolderCount()) + folder->ofr->Dir()->DocCount();
  tr->state = 2;
  return 0;
}

bool OnTheWay(const tTransRec* tr, const tDiskLink& link) {
  const auto same = [&](const tOCB* ocb) {
    return ocb != nullptr && ocb->ofr != nullptr && ocb->ofr->link.link.volume == link.volume &&
           ocb->ofr->link.link.dirID == link.dirID;
  };
  if (same(tr->current)) return true;
  for (int32_t i = 0; i < tr->depth; ++i)
    if (same(tr->stack[i].parent)) return true;
  return false;
}

// One item of the current folder: 2 for a hit, else 0; or an error.
int ScanOne(tTransRec* tr, int32_t* status) {
  *status = 0;
  if (tr->index >= tr->count || (tr->limit != 0 && tr->hits >= tr->limit)) {
    FinishFolder(tr);
    *status = 2;
    return 0;
  }
  tItemRec& item = tr->hit;
  const int32_t at = tr->reverse ? tr->count - 1 - tr->index : tr->index;
  ++tr->index;
  int rc = ItemAt(tr, at, &item);
  if (rc != 0) return rc;
  const uint32_t user = sgd != nullptr ? uint32_t(sgd->clientID) : 0;
  if (FilteredItem(*tr->current->ofr->Dir(), tr->current->access, false, user, item) != 0 ||
      (item.Flags() & kItemSkipped) != 0)
    return 0;
  const uint16_t type = item.ObjType();
  if (ObjHasProp(type, kPropMessage)) {
    if (tr->options.ageFilter != 0 && item.Created() < tr->cutoff) return 0;
    tr->context = tSearchContext{};
    int32_t found = 0;
    rc = SearchPatternsOf(item, tr->options, tr->words, &found, &tr->context, kExcerpt,
                          &tr->reader);
    if (rc != 0) return rc;
    if (found == kSearchFound) *status = 2;
    return 0;
  }
  if (ObjHasProp(type, kPropContainer) && tr->options.subfolders != 0) {
    const tDiskLink link = item.Link();
    if (OnTheWay(tr, link) || tr->depth >= kMaxDepth) return 0;
    tLevel& l = tr->stack[tr->depth++];
    l.parent = tr->current;
    l.count = tr->count;
    l.index = tr->index;
    l.reverse = tr->reverse;
    CopyName(item.Name(), l.name);
    l.component = int16_t(tr->component);
    tr->current = nullptr;
    MakeOLink(link, type, &tr->folder);
    tr->folderType = int16_t(type);
    tr->state = 1;
  }
  return 0;
}

void ObjAvail(tTransRec* tr, tDBParamBlock* block) {
  int32_t status = 0;
  switch (tr->state) {
    case 0: case 2: case 4:
      status = 2;
      break;
    case 1:
      block->rc = int16_t(OpenFolder(tr));
      status = 2;
      break;
    case 3:
      block->rc = int16_t(ScanOne(tr, &status));
      break;
    default:
      status = 3;
      break;
  }
  block->area.avail.status = status;
}

// A text value (type word 0 and the length-prefixed text) as the part.
void TextPart(tDBObjectGetNextPart& next, int16_t partID, ConstStringPtr text) {
  const int32_t n = std::min<int32_t>(text[0], next.length - 3);
  if (n < 0) {
    next.length = -1;
    return;
  }
  auto* out = static_cast<uint8_t*>(next.buffer);
  out[0] = out[1] = 0;
  out[2] = uint8_t(n);
  std::memcpy(out + 3, text + 1, size_t(n));
  next.partID = partID;
  next.length = n + 3;
}

void NextPart(tTransRec* tr, tDBParamBlock* block) {
  tDBObjectGetNextPart& next = block->area.next;
  next.last = 1;
  switch (tr->state) {
    case 0:
      TextPart(next, 8000, tr->text);
      tr->state = 1;
      return;
    case 2:
      TextPart(next, 1900, tr->depth == 0 ? tr->folderName : tr->stack[tr->depth - 1].name);
      if (DBTrace()) ZQprintf("Searching: %#s\n", tr->depth == 0 ? tr->folderName : tr->stack[tr->depth - 1].name);
      tr->state = 3;
      return;
    case 3: {
      // The item, its rights, its hit key, the folder's type.
      constexpr int32_t kLength = int32_t(kItemBufferSize) + 4 + 4 + 2;
      if (next.length < kLength) {
        next.length = -1;
        return;
      }
      tItemRec item = tr->hit;
      if (item.Subject()[0] == 0) item.SetSubject(tr->context.excerpt);
      uint32_t rights = tr->current->access & kHitRightsMask;
      uint32_t options = 0;
      ItemRights(0, item.ObjType(), item.Flags(), item.Flags2(), &rights, &options);
      const uint32_t key = uint32_t(UpdateCompTable(tr));
      const int16_t folderType = int16_t(tr->current->objType);
      auto* out = static_cast<uint8_t*>(next.buffer);
      std::memcpy(out, item.bytes, kItemBufferSize);
      std::memcpy(out + kItemBufferSize, &rights, 4);
      std::memcpy(out + kItemBufferSize + 4, &key, 4);
      std::memcpy(out + kItemBufferSize + 8, &folderType, 2);
      next.partID = 811;
      next.length = kLength;
      ++tr->hits;
      tr->state = 4;
      return;
    }
    case 4:
      next.partID = 24;
      next.length = 0;
      tr->state = 3;
      return;
    case 5: {
      const uint8_t empty[1] = {0};
      TextPart(next, 1900, empty);
      tr->state = 6;
      return;
    }
    case 6:
      block->rc = kNoMorePart;
      return;
    default:
      next.partID = 800;
      next.length = 0;
      return;
  }
}

// A 16-bit number of a part value (the type word first, host order).
int32_t Number16(const tDBHandlePart& part) {
  if (part.length < 4) return 0;
  int16_t value = 0;
  std::memcpy(&value, static_cast<const uint8_t*>(part.data) + 2, 2);
  return value;
}

int32_t Number(const tDBHandlePart& part) {
  if (part.length < 2) return 0;
  int16_t type = 0;
  std::memcpy(&type, part.data, 2);
  if (type == kFVCheckBox || type == kFVShort) return Number16(part);
  if (type == kFVLong && part.length >= 6) {
    int32_t value = 0;
    std::memcpy(&value, static_cast<const uint8_t*>(part.data) + 2, 4);
    return value;
  }
  return 0;
}

void HandlePart(tTransRec* tr, uint32_t transID, const tDBHandlePart& part) {
  const auto* bytes = static_cast<const uint8_t*>(part.data);
  if (DBTrace()) ZQprintf("DB [%ld] Part %d (%ld bytes)\n", long(transID), int(part.partID), long(part.length));
  if (part.length < 0) return;
  switch (part.partID) {
    case 812:
      if (tr->haveFolder || part.length < 42) return;
      tr->folder.link = tDiskLink::Decode(bytes);
      std::memcpy(&tr->folder.type, bytes + 38, 2);
      std::memcpy(&tr->folderType, bytes + 40, 2);
      tr->haveFolder = true;
      tr->state = 0;
      return;
    case 813:
      if (part.length >= 1) {
        uint8_t name[64] = {0};
        name[0] = std::min<uint8_t>(bytes[0], uint8_t(std::min<int32_t>(part.length - 1, 63)));
        std::memcpy(name + 1, bytes + 1, name[0]);
        CopyName(name, tr->folderName);
      }
      return;
    case 1202:
      // A text value: the type word, then the length-prefixed text, stored whole.
      if (part.length >= 3) {
        const uint8_t n = std::min<uint8_t>(bytes[2], uint8_t(std::min<int32_t>(part.length - 3, 255)));
        tr->text[0] = n;
        std::memcpy(tr->text + 1, bytes + 3, n);
        tr->words = SearchPatterns(tr->text);
      }
      return;
    case 1204: tr->options.subfolders = Number16(part); return;
    case 1205: tr->options.content = Number16(part); return;
    case 1206: tr->options.attachNames = Number16(part); return;
    case 1207: tr->options.sender = Number16(part); return;
    case 1208:
      tr->options.subject = tr->options.itemText = Number16(part);
      return;
    case 1209: tr->options.recipients = Number16(part); return;
    case 1211: {
      const uint32_t seconds = uint32_t(Number(part)) * 86400u;
      const uint32_t now = Now();
      if (seconds != 0 && seconds < now) {
        tr->cutoff = now - seconds;
        tr->options.ageFilter = 1;
      }
      return;
    }
    case 1212: tr->options.history = Number16(part); return;
    case 1213: tr->limit = Number(part); return;
    default:
      return;
  }
}

void EndTransaction(uint32_t id) {
  tTransRec* tr = TransIDtoTR(id);
  if (tr->state < 5) tr->time = Now() - tr->time;
  char words[128];
  ZQsnprintf(words, int32_t(sizeof words), "%s%s%s%s%s%s%s",
             tr->options.subfolders != 0 ? "Hierarchical " : "",
             tr->options.subject != 0 ? "Subject " : "", tr->options.content != 0 ? "Content " : "",
             tr->options.attachNames != 0 ? "AttachNames " : "",
             tr->options.attachCount != 0 ? "Attachments " : "",
             tr->options.sender != 0 ? "FromName " : "",
             tr->options.recipients != 0 ? "ToCopyNames " : "");
  char line[600];
  ZQsnprintf(line, int32_t(sizeof line), "%#s,%#s,%s,%ld,%ld", tr->folderName, tr->text, words,
             long(tr->hits), long(tr->time));
  MonitorLog(kStatsSearch, nullptr);
  StatsLog(kStatsSearch, "%s", line);
  CloseFolder(&tr->current);
  for (int32_t i = 0; i < tr->depth; ++i) CloseFolder(&tr->stack[i].parent);
  TransTable[id].reset();
  if (DBTrace()) ZQprintf("End trans %ld\n", long(id));
}

void GetHitInfo(tTransRec* tr, tDBParamBlock* block) {
  int32_t component = int16_t(block->area.hitInfo.hitKey);
  uint8_t* text = block->area.hitInfo.text;
  text[0] = 0;
  for (int32_t guard = 0; component > 0 && component <= tr->ncomponents && guard < kMaxComponents;
       ++guard) {
    const tComponent& c = tr->components[component - 1];
    const int32_t add = c.name[0] + 1;
    if (text[0] + add > kMaxLocation) break;
    std::memmove(text + 1 + add, text + 1, text[0]);
    std::memcpy(text + 1, c.name + 1, c.name[0]);
    text[1 + c.name[0]] = ':';
    text[0] = uint8_t(text[0] + add);
    component = c.parent;
  }
}

void GetPathComp(tTransRec* tr, tDBParamBlock* block) {
  tDBPathCompArea& area = block->area.pathComp;
  int16_t chain[kMaxDepth + 1];
  int32_t n = 0;
  for (int32_t component = area.hitKey;
       component > 0 && component <= tr->ncomponents && n < kMaxDepth + 1;
       component = tr->components[component - 1].parent)
    chain[n++] = int16_t(component);
  auto* out = static_cast<uint8_t*>(area.buffer);
  int32_t used = 0;
  const uint16_t field = sgd != nullptr && sgd->clientBuild <= 5500 && sgd->clientBuild != 0 ? 1003 : 8018;
  const auto put = [&](uint16_t id, const uint8_t* value, uint32_t length) {
    tURecHeader header;
    const uint32_t h = MakeURecHeader(id, 0, length, &header);
    if (used + int32_t(h + length) > area.length) return;
    std::memcpy(out + used, header.bytes, h);
    std::memcpy(out + used + h, value, length);
    used += int32_t(h + length);
  };
  // From the one below the outermost (the searched folder is left out) down to the hit's own.
  for (int32_t i = n - 2; i >= 0; --i) {
    const tComponent& c = tr->components[chain[i] - 1];
    uint8_t value[2 + 64] = {0, 0};
    std::memcpy(value + 2, c.name, size_t(c.name[0]) + 1);
    put(field, value, uint32_t(c.name[0]) + 3);
  }
  const uint8_t where[4] = {0, uint8_t(kFVShort), uint8_t(uint16_t(tr->context.where) >> 8),
                            uint8_t(tr->context.where)};
  put(8025, where, sizeof where);
  const uint32_t p = uint32_t(tr->context.position);
  const uint8_t position[6] = {0, uint8_t(kFVLong), uint8_t(p >> 24), uint8_t(p >> 16),
                               uint8_t(p >> 8), uint8_t(p)};
  put(8026, position, sizeof position);
  area.length = used;
}

}  // namespace

void DBSearchEntry(tDBParamBlock* block) {
  block->rc = 0;
  const uint32_t id = block->transID;
  switch (block->selector) {
    case kDBSelInit:
      for (auto& slot : TransTable) slot.reset();
      block->extensionID = 0;
      block->area.init.version = kDBInterfaceVersion;
      block->area.init.flags = 0;
      if (DBTrace()) ZQprintf("DB Init\n");
      return;
    case kDBSelShutdown:
    case kDBSelBeginTrans:
      return;
    case kDBSelNewTrans:
      for (uint32_t i = 1; i <= uint32_t(kMaxSearches); ++i) {
        if (TransTable[i] != nullptr) continue;
        TransTable[i] = std::make_unique<tTransRec>();
        tTransRec* tr = TransTable[i].get();
        tr->options.kind = kMatchContains;
        tr->options.searchSet = 1;
        tr->options.reportErrors = 1;
        tr->options.subject = 1;
        block->transID = i;
        if (DBTrace()) ZQprintf("Start trans %ld\n", long(i));
        return;
      }
      block->rc = kBusy;
      return;
    case kDBSelGetStatus:
      block->area.status.availCode = 1;
      block->area.status.kind = 8001;
      block->area.status.transFlags = 0;
      return;
    case kDBSelEndTrans: case kDBSelHandlePart: case kDBSelObjAvail: case kDBSelNextPart:
    case kDBSelExecute: case kDBSelHitInfo: case kDBSelPathComp:
      break;
    default:
      ZQprintf("Unknown DB selector: %d\n", int(block->selector));
      return;
  }
  tTransRec* tr = TransIDtoTR(id);
  if (tr == nullptr) {
    block->rc = kUnknownTrans;
    return;
  }
  switch (block->selector) {
    case kDBSelEndTrans: EndTransaction(id); return;
    case kDBSelHandlePart: HandlePart(tr, id, block->area.part); return;
    case kDBSelObjAvail: ObjAvail(tr, block); return;
    case kDBSelNextPart: NextPart(tr, block); return;
    case kDBSelExecute:
      tr->depth = 0;
      tr->current = nullptr;
      tr->time = Now();
      if (!tr->haveFolder || tr->folder.link.volume == 0) tr->state = 6;
      return;
    case kDBSelHitInfo: GetHitInfo(tr, block); return;
    case kDBSelPathComp: GetPathComp(tr, block); return;
    default: return;
  }
}
