// NEW: one object of the store created inside a container named by a descriptor, which then is
// the run's "Previous" object; and the create step it shares with nothing else (BatchCreate).
#include <cstdio>
#include <cstring>

#include "admin/batch/batch.h"
#include "admin/cli/cli.h"
#include "admin/cli/cliparse.h"
#include "base/text/zqstring.h"
#include "messaging/rules/rulecomp.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/unique/unique.h"
#include "store/access/diskspace.h"
#include "store/copy/copyobj.h"
#include "store/docs/additem.h"
#include "store/io/openobj.h"
#include "store/item/itemrecs.h"
#include "store/itemops/itemops.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/container.h"
#include "store/record/document.h"
#include "store/record/objtypes.h"
#include "store/record/storeenv.h"
#include "store/scan/scan.h"
#include "task/zqtask.h"
#include "task/zqticks.h"

namespace {

// ParseEnum's result is used directly as the object type, so the order of these words must match
// the numbering of the kObj constants. Counting from zero, MacFolder is 10, which is why doNew can
// use a plain 10 as a case label.
constexpr char kTypeWords[] =
    "DeskTop Conference Folder ConfItem Message Text File DL Pr UL MacFolder ACL Form Hist Chat "
    "CI SysInfo FormDoc BL Hit MF User Document WF MailBox PGF GWF MLF DTF Archive ModF PermS "
    "TempS DirSync SiteSync QVF RA";
constexpr int32_t kNameExists = 1080;
constexpr int32_t kConfNameTaken = 1033;
// BatchCreate treats a link to a volume from 32000 to 32002 as a link to a special object, for
// which it adds an item and creates no file. The range test there relies on these three values
// being adjacent.
constexpr int32_t kSpecialVolumeA = 32000;
constexpr int32_t kSpecialVolumeB = 32001;
constexpr int32_t kMemoryVolume = 32002;
constexpr uint32_t kBatchAccess = 0x25FFED;
constexpr int32_t kAccessRW = 3;
// Used twice for the same folder: as the creation kind when OpenRulesFolder makes it, and as the
// subtype of the opened object.
constexpr uint16_t kRulesKind = 29;



// The next word of the line, which is left as it is (reading a token cuts the line after it).
void PeekWord(tCliCB* cli, const char* cursor, char* out, size_t size) {
  // ParseStr works on this copy, so the caller's cursor and text stay as they were and the same
  // word can be read again for real.
  char copy[kCliWorkSize];
  std::snprintf(copy, sizeof copy, "%s", cursor);
  char* peek = copy;
  char word[256] = {0};
  ParseStr(cli, nullptr, &peek, word, "", 255);
  std::snprintf(out, size, "%s", word);
}

// A text token whose backslash n and backslash r stand for line breaks.
void ReadEscaped(tRemAdminCB* cb, char** cursor, uint8_t* out, int32_t max) {
  // The text is unescaped in place, with the length in its first byte. The counter below has eight
  // bits, so max must stay under 255 or the loop could not end; doNew passes 63 and 100.
  RemParsePStr(cb, cursor, out, max);
  uint8_t o = 0;
  for (uint8_t i = 1; i <= out[0]; ++i) {
    uint8_t c = out[i];
    // A backslash at the very end has no partner and is kept, as is one before any other character
    // than the five tested here. The five characters a, \, n, b, c become four, with a line feed
    // in second place.
    if (c == '\\' && i < out[0]) {
      const uint8_t next = out[i + 1];
      if (next == 'n' || next == 'r' || next == '"' || next == '\\' || next == '\'') {
        c = next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        ++i;
      }
    }
    // The write position never passes the read position, because each step reads one or two
    // characters and writes one. So nothing is overwritten before it has been read.
    out[++o] = c;
  }
  out[0] = o;
}

// A creation kind whose name stands for a directory entry (groups, gateways, lists).
bool DirectoryKind(int32_t subtype) {
  // Compared as character codes: 65 is 'A', 88 is 'X' and 124 is '|', the three kinds for which
  // BatchCreate also runs NewPGPreCheck. Codes 118 and 126 count as directory kinds here but skip
  // that check.
  return subtype == 65 || subtype == 88 || subtype == 118 || subtype == 124 || subtype == 126;
}

// The name (cut to 31 characters) is free among the run's organisational units.
int32_t NameFree(tRemAdminCB* cb, const uint8_t* name, tOUCriteria how) {
  // The name is cut in a copy, so the caller's longer name is still whole when it is stored in the
  // item and printed in messages.
  uint8_t cut[32];
  const uint8_t n = name[0] < 31 ? name[0] : 31;
  cut[0] = n;
  std::memcpy(cut + 1, name + 1, n);
  uint8_t groups[256] = {0};
  // A criterion of zero or more selects a list through GetOUPGList, and a failure there leaves the
  // list empty. A negative criterion means the run's own list is taken unchanged, copied with its
  // length byte.
  if (how >= 0 && GetOUPGList(cb->ouList, groups, how) != 0) groups[0] = 0;
  if (how < 0) std::memcpy(groups, cb->ouList, size_t(cb->ouList[0]) + 1);
  return CheckNameOrgDir(0, cut, groups);
}

// The "Rules" folder of the conference, made when missing, opened as its child.
int32_t OpenRulesFolder(tOCB* conference, tOCB** out) {
  *out = nullptr;
  const int16_t volume = conference->ofr->link.link.volume;
  // GetDirID uses this variable for input and output: it goes in as the conference's directory and
  // comes back as the directory of "Rules".
  int32_t folder = conference->ofr->link.link.dirID;
  int32_t error = GetDirID(volume, &folder, reinterpret_cast<const uint8_t*>("\x05" "Rules"), 0);
  // 1081 means that nothing was found, and it is the only result that leads to creation. Other
  // errors fall through to the return below.
  if (error == 1081) {
    tOLink link;
    link.link.volume = volume;
    link.link.dirID = conference->ofr->link.link.dirID;
    CtoPstrcpy(link.link.name, "Rules");
    link.type = kObjFolder;
    tOCB* rules = nullptr;
    int32_t index = -1;
    error = ObjCreate(&link, conference, &rules, &index, 0, kRulesKind);
    if (error == 0) {
      // ObjCreate has added an item for the new folder to the conference; its field 8010 is set to
      // "Rules" here. A failure in this step does not stop the creation, since only the schema
      // call below sets the error.
      tItemRec item;
      if (ReadItem(*conference->ofr, uint32_t(index), &item) == 0 &&
          SetItemDataStr(&item, 8010, reinterpret_cast<const uint8_t*>("\x05" "Rules")) == 0) {
        (void)WriteItem(*conference->ofr, uint32_t(index), &item);
        conference->ofr->dirty |= 1;
      }
      error = MakeRulesSchema(rules);
      BatchClose(&rules);
    }
    // The lookup starts again from the conference's directory, because the earlier call was given
    // the same variable as its output.
    folder = conference->ofr->link.link.dirID;
    if (error == 0)
      error = GetDirID(volume, &folder, reinterpret_cast<const uint8_t*>("\x05" "Rules"), 0);
  }
  if (error != 0) return error;
  // The folder is opened by its own directory number under the name "KRInfo", and no longer
  // through its parent's directory and the name "Rules".
  tOLink link;
  link.link.volume = volume;
  link.link.dirID = folder;
  CtoPstrcpy(link.link.name, "KRInfo");
  link.type = kObjFolder;
  error = ObjOpen(&link, out, kAccessRW, 0, 0);
  if (error != 0) return error;
  (*out)->subtype = kRulesKind;
  LinkOCB(*out, conference);
  (*out)->access = kBatchAccess;
  return 0;
}

}  // namespace

// Creates one object from a filled-in item and returns its item number in *index, or -1 when the
// object could not be made and kept. The caller's item is both input and output: on success it
// holds the record as stored, which doNew needs for the bookmark and the reference line.
int32_t BatchCreate(tOCB* container, tItemRec* item, int32_t kind, int32_t useLink,
                    int32_t containerMode, int32_t* index) {
  *index = -1;
  // The creation is stopped only when NoSpace reports a shortage and also supplies a nonzero code,
  // because that code is what gets returned.
  int space = 0;
  if (NoSpace(container->ofr->link.link.volume, &space) != 0 && space != 0) return space;
  if (!ObjHasProp(uint32_t(container->objType), kPropContainer)) return kDescWrongKind;
  const uint16_t type = item->ObjType();
  // The type is checked against the number of known types before ObjHasProp is asked about it
  // below.
  if (type >= kObjTypeCount) return kBatchRefused;
  if (ObjHasProp(type, kPropFormBased) && (kind == 'A' || kind == 'X' || kind == '|') &&
      NewPGPreCheck() != 0)
    return 1018;
  // Each buffer has one byte for the length in front of the text: 63 characters for the name and
  // 81 for the subject.
  uint8_t name[64] = {0}, subject[82] = {0};
  (void)GetItemDataStr(*item, 8010, name, 63);
  (void)GetItemDataStr(*item, 9, subject, 81);
  const tDiskLink templLink = item->Link();
  if (useLink && templLink.volume >= kSpecialVolumeA && templLink.volume <= kMemoryVolume) {
    // An item that stands for an object of a special volume: no file of its own.
    tItemRec fresh;
    int32_t stats = 0;
    int32_t error = NewItemRec(type, name, subject, container->ofr->Dir(), &fresh, &stats,
                               uint32_t(kind), ZQTaskRoughDateTime(nullptr));
    if (error != 0) return error;
    fresh.SetLink(templLink);
    // The mask 0x802C is made of 0x8000, 0x0020, 0x0008 and 0x0004, the bits doNew sets from +O,
    // +R, +S and +P. Other bits keep the value NewItemRec gave them.
    fresh.SetFlags(uint16_t(fresh.Flags() | (item->Flags() & 0x802C)));
    fresh.SetU16(154, uint16_t(fresh.Flags2() | (item->Flags2() & 0x0008)));
    fresh.SetKindWord(item->KindWord());
    fresh.SetU32(146, item->U32(146));
    // The position is passed on unless both coordinates are negative; in that case the new record
    // keeps the one it already has.
    if (item->IconV() >= 0 || item->IconH() >= 0) fresh.SetIconPos(item->IconH(), item->IconV());
    fresh.SetIconID(item->IconID());
    error = AddItem(container, index, &fresh, 1);
    *item = fresh;
    return error;
  }
  tOLink link;
  link.type = type;
  // With useLink the object goes to the volume and directory in the item's link, otherwise to
  // those of the container. The links doNew marks as special have already been handled above, so
  // its other objects go into the container's directory.
  link.link.volume = useLink ? templLink.volume : container->ofr->link.link.volume;
  link.link.dirID = useLink ? templLink.dirID : container->ofr->link.link.dirID;
  // The file gets a generated unique name. The name the user typed goes only into the item's field
  // 8010, so it need not be valid or free as a file name.
  uint8_t unique[32] = {0};
  int32_t error = DefaultUniqueName(type, uint32_t(kind), link.link.volume, link.link.dirID, unique);
  if (error != 0) return error;
  std::memcpy(link.link.name, unique, size_t(unique[0]) + 1);
  tOCB* object = nullptr;
  error = ObjCreate(&link, container, &object, index, 0, uint32_t(kind));
  if (error != 0) return error;
  tItemRec stored;
  // ObjCreate has already written an item of its own, so that item is read back and completed.
  // Replacing it with the caller's record would lose what creation filled in.
  error = ReadItem(*container->ofr, uint32_t(*index), &stored);
  if (error == 0) {
    error = SetItemDataStr(&stored, 8010, name);
    if (error == 0) error = SetItemDataStr(&stored, 9, subject);
    if (item->IconV() >= 0 || item->IconH() >= 0) stored.SetIconPos(item->IconH(), item->IconV());
    stored.SetIconID(item->IconID());
    // The masked bits are replaced and the rest kept. If the stored flags are 0x0031 and the
    // caller's are 0x000C, clearing the mask leaves 0x0011 and the result is 0x001D.
    stored.SetFlags(uint16_t((stored.Flags() & ~0x802C) | (item->Flags() & 0x802C)));
    stored.SetU16(154, uint16_t((stored.Flags2() & ~0xF008) | (item->Flags2() & 0xF008)));
    // A kind word of zero means the caller gave none, so the value set at creation stays.
    if (item->KindWord() != 0) stored.SetKindWord(item->KindWord());
    stored.SetU32(146, item->U32(146));
  }
  if (error == 0) {
    _OFR* record = object->ofr;
    if (tDocHeader* doc = record->Doc(); doc != nullptr) {
      doc->SetCharset(StoreCharset());
      doc->SetSubject(subject);
      record->dirty |= 1;
    } else if (tDirHeader* dir = record->Dir(); dir != nullptr && containerMode != 0) {
      // The container mode's three bits in the header's flags word (bit 11 cleared).
      dir->SetU16(676, uint16_t((dir->U16(676) & ~0x0807) | (containerMode & 7)));
      record->dirty |= 1;
    }
    error = WriteItem(*container->ofr, uint32_t(*index), &stored);
    container->ofr->dirty |= 1;
    *item = stored;
  }
  // This ends the use of the object in both cases: 1 keeps it, 0 destroys what was created after a
  // failed step. An earlier error takes precedence over the one returned here.
  const int32_t closed = KeepOrDestroy(*index, container, &object, error == 0 ? 1 : 0);
  if (error == 0) error = closed;
  if (error != 0) *index = -1;
  return error;
}

// NEW descriptor name subject [type] icon position position [type arguments] [options]
int32_t doNew(tCliCB* cli, char* args, char*) {
  tRemAdminCB* cb = RemCB(cli);
  char* cursor = args;
  uint32_t plus = 0, minus = 0;
  (void)RemParseOptions(&cursor, &plus, &minus, 1);
  const bool quiet = RequestedOptions("+Q", plus, minus) != 0;
  if (!BatchCommandStart(cb)) return 0;
  SetLastActivity(4, args);
  tItemRec item;
  uint8_t name[256] = {0};
  char where[64] = {0};
  // The first word of the descriptor is saved for the error message before OpenObjDesc consumes
  // it. Once the name and subject are read, the same buffer takes the word that follows them.
  PeekWord(cli, cursor, where, sizeof where);
  tOCB* container = nullptr;
  int32_t clientID = 0;
  int32_t error = OpenObjDesc(cb, &cursor, &container, kDescLinked, &clientID);
  // The old mark is dropped only after the descriptor has been resolved. It is set again at the
  // end on success alone, so a failed NEW leaves no previous object for later commands.
  ClearBookMark(&cb->previousMark);
  if (error == 0 && container->objType == kObjEF) error = 1008;
  if (error == 0 && RequestedOptions("+X", plus, minus)) {
    tOCB* rules = nullptr;
    error = container->ofr->link.type == kObjConf ? OpenRulesFolder(container, &rules)
                                                  : kDescWrongKind;
    if (error == 0) {
      // The conference can be closed only now, because OpenRulesFolder reads its link and attaches
      // the folder to it. From here on the rules folder is the container that is searched, filled
      // and closed.
      BatchClose(&container);
      container = rules;
    }
  }
  int32_t type = kObjFolder, subtype = 0, special = 0;
  if (error == 0) {
    uint8_t subject[256] = {0};
    ReadEscaped(cb, &cursor, name, 63);
    ReadEscaped(cb, &cursor, subject, 100);
    PeekWord(cli, cursor, where, sizeof where);
    // The type word is optional: a number there is the icon.
    char word[64] = {0};
    PeekWord(cli, cursor, word, sizeof word);
    // A word starting with a minus sign or a digit is left for the icon and the type stays a
    // folder. So "128 0 0" makes a folder with icon 128, and "Message 128 0 0" a message with the
    // same icon.
    const bool number = word[0] == '-' || (word[0] >= '0' && word[0] <= '9');
    if (word[0] != '\0' && !number) type = ParseEnum(cli, nullptr, &cursor, kObjFolder, kTypeWords);
    item.SetObjType(uint16_t(type));
    const int16_t icon = int16_t(ParseInt(cli, nullptr, &cursor, 0, -32767, 32767));
    const int16_t h = int16_t(ParseInt(cli, nullptr, &cursor, 0, -32767, 32767));
    const int16_t v = int16_t(ParseInt(cli, nullptr, &cursor, 0, -32767, 32767));
    item.SetIconID(icon);
    // The horizontal position is typed first but lies second in the record, at offset 18 after the
    // vertical one at 16.
    item.SetS16(18, h);
    item.SetS16(16, v);
    item.SetU32(146, uint32_t(clientID));
    error = SetItemDataStr(&item, 9, subject);
    switch (type) {
      case kObjConf: {
        // The number serves both as the item's kind word and as the creation kind given to
        // BatchCreate.
        const int32_t kind = TokensRemain(cursor) ? ParseInt(cli, nullptr, &cursor, 0, 0, 32767) : 0;
        item.SetKindWord(uint32_t(kind));
        subtype = kind;
        if (error == 0 && ConfNameInDirectory(uint32_t(kind))) {
          error = NameFree(cb, name, 2);
          if (error == kNameExists) error = kConfNameTaken;
        }
        break;
      }
      case kObjFolder:
      case 10: {
        const int32_t value = TokensRemain(cursor) ? ParseInt(cli, nullptr, &cursor, 0, 0, 32767) : 0;
        // The values 32000 and 32001 are volumes, not kinds: the item is linked to directory 1
        // there and BatchCreate makes no file. Another value, such as 5, is stored as the kind
        // word of an ordinary folder.
        if (value == kSpecialVolumeA || value == kSpecialVolumeB) {
          tDiskLink link;
          link.volume = int16_t(value);
          link.dirID = 1;
          item.SetLink(link);
          special = 1;
        } else {
          item.SetKindWord(uint32_t(value));
        }
        break;
      }
      case kObjConfItem:
      case kObjMessage:
      case kObjForm:
      case kObjFormDoc:
      case kObjPermS:
      case kObjTempS:
        subtype = TokensRemain(cursor) ? ParseInt(cli, nullptr, &cursor, 0, -32767, 32767) : 0;
        if (TokensRemain(cursor))
          item.SetKindWord(uint32_t(ParseLong(cli, nullptr, &cursor, 0, INT32_MIN, INT32_MAX)));
        // Kinds that stand for a directory entry need a free name in the run's own list of units,
        // which the criterion -1 selects.
        if (error == 0 && DirectoryKind(subtype)) error = NameFree(cb, name, -1);
        break;
      case kObjSysInfo:
      case kObjDirSync:
      case kObjSiteSync: {
        if (type == kObjSysInfo && TokensRemain(cursor))
          item.SetKindWord(uint32_t(ParseInt(cli, nullptr, &cursor, 0, 0, 32767)));
        tDiskLink link;
        link.volume = kMemoryVolume;
        link.dirID = 1;
        item.SetLink(link);
        special = 1;
        break;
      }
      case kObjDocument:
        subtype = TokensRemain(cursor) ? ParseInt(cli, nullptr, &cursor, 0, -32767, 32767) : 0;
        break;
      case kObjText:
      case kObjChat:
      case kObjMailBox:
      case kObjQVF:
        break;
      // The remaining type words are recognised by the parser but cannot be created with this
      // command.
      default:
        error = kBatchRefused;
        break;
    }
  }
  if (error == 0) error = SetItemDataStr(&item, 8010, name);
  int32_t containerMode = 0;
  if (error == 0) {
    uint16_t flags = item.Flags();
    uint16_t flags2 = item.Flags2();
    flags = RequestedOptions("+P", plus, minus) ? uint16_t(flags | 0x0004) : uint16_t(flags & ~0x0004);
    // For these two types no option gives 0x0008, +S gives 0x0028 and +R gives 0x0020. When +R is
    // present, +S is not looked at.
    if (type == kObjMessage || type == kObjForm) {
      if (RequestedOptions("+R", plus, minus)) {
        flags = uint16_t((flags | 0x0020) & ~0x0008);
      } else {
        flags = uint16_t(flags | 0x0008);
        if (RequestedOptions("+S", plus, minus)) flags = uint16_t(flags | 0x0020);
      }
    }
    if ((type == kObjMessage || type == kObjForm || type == kObjConfItem || type == kObjFormDoc) &&
        RequestedOptions("+M", plus, minus))
      flags2 = uint16_t(flags2 | 0x0008);
    if (RequestedOptions("+O", plus, minus)) flags = uint16_t(flags | 0x8000);
    // The later test wins, so +T beats +L and +L beats -L. The number goes into the top four bits:
    // +T gives 3, stored as 0x3000. Without any of the three the bits stay as they are.
    uint16_t top = 0;
    if (RequestedOptions("-L", plus, minus)) top = 1;
    if (RequestedOptions("+L", plus, minus)) top = 2;
    if (RequestedOptions("+T", plus, minus)) top = 3;
    if (top != 0) flags2 = uint16_t((flags2 & 0x0FFF) | (top << 12));
    item.SetFlags(flags);
    item.SetU16(154, flags2);
    if (RequestedOptions("+N", plus, minus)) containerMode = 3;
    if (RequestedOptions("+I", plus, minus)) containerMode = 1;
  }
  if (error == 0 && !RequestedOptions("-U", plus, minus)) {
    // A result of 0 means the name is taken, 1081 that it is free, and anything else is a failed
    // search that stops the command. With -U the search is left out and a second object of that
    // name is allowed.
    const int found = FindByName(container, name);
    if (found == 0) {
      error = kNameExists;
    } else if (found != 1081) {
      error = found;
    }
  }
  int32_t index = -1;
  if (error == 0) error = BatchCreate(container, &item, subtype, special, containerMode, &index);
  uint32_t cid = 0;
  // Only conferences of a kind listed in the directory and form documents of kind 118 are passed
  // on to be named there. For other objects cid stays 0 and is printed as such.
  if (error == 0 && ((type == kObjConf && ConfNameInDirectory(uint32_t(subtype))) ||
                     (type == kObjFormDoc && subtype == 118))) {
    if (type == kObjFormDoc) item.SetKindWord(uint32_t(subtype));
    error = NameNewObject(item, name, &cid, cb->ouList);
  }
  if (error == 0) {
    BookMarkThisItem(&cb->previousMark, container, item, index);
    if (cb->output != nullptr && cb->output->cliEcho)
      BatchPrintf(cb, "Reference: %ld:%ld:%ld\r", long(item.UID()), long(item.SiteID()),
                  long(cid));
  }
  // The word in brackets is the type or icon word if the line was read that far, otherwise the
  // first word of the descriptor.
  if (error != 0 && !quiet)
    BatchPrintf(cb, "New: Error %d creating \"%#s\" (%s ).\r", int(error), name, where);
  BatchClose(&container);
  GiveUpCPU();
  return error;
}
