// Object descriptors: how a script names an object of the store (a directory entry's form, the
// system profile, an object at the end of a path of item names, a remembered object), and the
// bookmarks that remember objects between lines.
#include <cstring>
#include <string>

#include "admin/batch/batch.h"
#include "admin/cli/cli.h"
#include "admin/cli/cliparse.h"
#include "base/text/zqstring.h"
#include "poadmin/models/models.h"
#include "poadmin/permforms/permforms.h"
#include "poadmin/sysprof/sysprof.h"
#include "poadmin/usercfg/usercfg.h"
#include "poadmin/users/users.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/server/pohelpers.h"
#include "postoffice/server/voltable.h"
#include "postoffice/dir/odclient.h"
#include "store/admincfg/admincfg.h"
#include "store/docs/additem.h"
#include "store/getinfo/getinfo.h"
#include "store/io/openobj.h"
#include "store/itemops/itemops.h"
#include "store/item/itemrecs.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/document.h"
#include "store/record/objtypes.h"
#include "store/record/storeenv.h"
#include "store/retrieve/retrieval.h"
#include "store/scan/scan.h"
#include "store/access/singlewriter.h"
#include "store/userobj/userobj.h"
#include "task/zqticks.h"
#include "zqfile/fid/fidutil.h"
#include "zqfile/file/cffile.h"
#include "zqfile/file/zqnative.h"

namespace {

// The values are positions in kDescWords, because RemParseComboEnum answers the index of the
// matching word. A new word goes at the same place in both lists. For example, "Path" is the third
// word and kPath is 2.
enum tDescWord : int32_t {
  kUser = 0, kDirectory, kPath, kSysProfile, kDesktop, kAbout, kPreferences, kResume, kSearch,
  kProperties, kModel, kPermissions, kPrevious, kFromBase, kRelative, kByFID, kClient,
  kUserConfig, kRules, kByIndex
};
constexpr char kDescWords[] =
    "User Directory Path SysProfile Desktop About Preferences Resume Search Properties Model "
    "Permissions Previous FromBase Relative ByFID Client UserConfig Rules ByIndex";

// The mode every ObjOpen in these routines asks for, including opens that only read a container to
// find an item.
constexpr int32_t kAccessRW = 3;
constexpr uint32_t kBatchAccess = 2490349;  // the rights a batch run holds on what it opens
constexpr int32_t kPathMax = 256;
constexpr int32_t kNameMax = 145;

// Accepts a null object and clears the caller's pointer, so error paths may close a variable that
// was never filled or was already closed.
void Close(tOCB** ocb) {
  if (*ocb != nullptr) (void)CloseObj(*ocb, kCloseListNone);
  *ocb = nullptr;
}

// Opens the object of the container's current item (its number index), its container as parent
// when asked.
int32_t OpenCurrentItem(tOCB* container, int32_t index, bool linked, tOCB** out) {
  // The item is taken from the container as it stands, not read again by index. The caller must
  // first have made it current, by a scan or by storing a record in container->item.
  const tItemRec& item = container->item;
  tOLink link;
  MakeOLink(item.Link(), item.ObjType(), &link);
  const int error = ObjOpen(&link, out, kAccessRW, 0, 0);
  if (error != 0) return error;
  if (linked) {
    // Only a linked object knows its container and its number there. Without the link the caller
    // may close the container straight away, as the path walk does.
    LinkOCB(*out, container);
    (*out)->itemIndex = index;
  }
  return 0;
}

// Looks an entry up by client ID when userID is null, otherwise by name with cid 0. The callers
// drop the return value and use *error; *clientID is left untouched when the lookup fails.
bool OpenDirectoryForm(int32_t cid, const uint8_t* userID, uint32_t filter, tOCB** out,
                       int32_t* clientID, int32_t* error) {
  tClientRec entry{};
  *error = OpenUserData(cid, userID, kCloseOpChange, &entry, nullptr, 0, out, 0, filter);
  if (*error == 0 && clientID != nullptr) *clientID = entry.cid;
  return *error == 0;
}

}  // namespace

void BatchClose(tOCB** ocb) { Close(ocb); }

void ClearBookMark(tBMObj* mark) { *mark = tBMObj{}; }

void BookMarkThisItem(tBMObj* mark, tOCB* container, const tItemRec& item, int32_t index) {
  // Cleared first so that nothing of an earlier bookmark survives when the container gives no
  // link.
  ClearBookMark(mark);
  MakeOLink(item.Link(), item.ObjType(), &mark->object);
  mark->objectSubtype = 0;
  mark->hasContainer = 1;
  // With a null container hasContainer is still 1 but the container link stays cleared, so
  // ValidBookMarkedObject later answers 1015 for this mark.
  if (container != nullptr && container->ofr != nullptr) mark->container = container->ofr->link;
  mark->containerSubtype = container != nullptr ? container->subtype : 0;
  mark->itemIndex = index;
}

// Checks only that the links are filled in: a volume or folder number of 0 means unset. Whether
// the object still exists shows only when it is opened.
int32_t ValidBookMarkedObject(const tBMObj& mark) {
  if (mark.object.link.volume == 0 || mark.object.link.dirID == 0) return kDescBadBookmark;
  if (mark.hasContainer &&
      (mark.container.link.volume == 0 || mark.container.link.dirID == 0))
    return kDescBadBookmark;
  return 0;
}

// Reopens from the stored links, container first, so that the object can be linked to its parent
// again as it was when remembered. If the object fails to open, the container is closed and *out
// stays null.
int32_t OpenBookMarkedObject(const tBMObj& mark, tOCB** out) {
  *out = nullptr;
  const int32_t valid = ValidBookMarkedObject(mark);
  if (valid != 0) return valid;
  tOCB* container = nullptr;
  if (mark.hasContainer) {
    // A copy, because the mark is const and ObjOpen takes a pointer to a link it could change.
    tOLink link = mark.container;
    const int error = ObjOpen(&link, &container, kAccessRW, 0, 0);
    if (error != 0) return error;
    // The open call is not given a subtype, so the remembered one is put back by hand, here and
    // for the object below.
    container->subtype = mark.containerSubtype;
  }
  tOLink link = mark.object;
  const int error = ObjOpen(&link, out, kAccessRW, 0, 0);
  if (error != 0) {
    Close(&container);
    return error;
  }
  (*out)->subtype = mark.objectSubtype;
  if (container != nullptr) {
    LinkOCB(*out, container);
    (*out)->itemIndex = mark.itemIndex;
    // Only the local hold is given up. The object was linked to the container just before, and
    // that link is what the object uses to reach its parent.
    Close(&container);
  }
  return 0;
}

// The Get Info form of the bookmarked item, found by the container and number the bookmark
// keeps.
int32_t OpenBookMarkedProperties(const tBMObj& mark, tOCB** out) {
  *out = nullptr;
  const int32_t valid = ValidBookMarkedObject(mark);
  if (valid != 0) return valid;
  // The form belongs to an item in a container, so a mark without one is refused. The negative
  // test must come before the cast below, where -1 would become item 4294967295.
  if (!mark.hasContainer || mark.itemIndex < 0) return kDescWrongKind;
  tOLink link = mark.container;
  tOCB* container = nullptr;
  int32_t error = ObjOpen(&link, &container, kAccessRW, 0, 0);
  if (error != 0) return error;
  container->subtype = mark.containerSubtype;
  // The item is read into container->item because OpenGetInfoForm receives just the container and
  // the number. An item of type 0 is refused before the form is tried.
  error = ReadItem(*container->ofr, uint32_t(mark.itemIndex), &container->item);
  if (error == 0 && container->item.ObjType() == 0) error = kDescWrongKind;
  if (error == 0) error = OpenGetInfoForm(container, mark.itemIndex, out);
  Close(&container);
  return error;
}

// Takes over start on every path: it is closed on an error, closed when the walk moves on, or
// handed back as *out. The caller must not use or close it afterwards. An empty path hands back
// start itself with *selected at -1.
int32_t OpenObjByPath(tRemAdminCB* cb, tOCB* start, const char* path, tOCB** out,
                      int32_t flags, int32_t* selected) {
  *out = nullptr;
  if (selected != nullptr) *selected = -1;
  tOCB* current = start;
  const char separator = cb->pathSeparator != 0 ? cb->pathSeparator : ':';
  const char* at = path;
  while (*at != '\0') {
    const char* end = std::strchr(at, separator);
    const size_t length = end != nullptr ? size_t(end - at) : std::strlen(at);
    // A trailing separator does not add a level. In both "Mail:Reports" and "Mail:Reports:" the
    // component Reports counts as the last one.
    const bool last = end == nullptr || end[1] == '\0';
    char component[kPathMax + 1];
    // A component longer than 256 characters is cut to 256 and then looked up in its cut form.
    std::memcpy(component, at, length < kPathMax ? length : kPathMax);
    component[length < kPathMax ? length : kPathMax] = '\0';
    // An item's subject after the second separator is matched as well.
    char* subject = nullptr;
    if (cb->subjectSeparator != 0) {
      // With the subject separator set to "|", the component "Report|May" becomes the name
      // "Report" and the subject "May". Without a separator in the component only the name is
      // matched.
      subject = std::strchr(component, cb->subjectSeparator);
      if (subject != nullptr) *subject++ = '\0';
    }
    uint8_t name[kNameMax + 1];
    CtoPstrcpy(name, component);
    if (name[0] > kNameMax) name[0] = kNameMax;
    tItemRec templ;
    int error = SetItemDataStr(&templ, 8010, name);
    if (error == 0 && subject != nullptr) {
      uint8_t wanted[kNameMax + 1];
      CtoPstrcpy(wanted, subject);
      if (wanted[0] > kNameMax) wanted[0] = kNameMax;
      error = SetItemDataStr(&templ, 9, wanted);
    }
    int32_t position = 0;
    // The scan starts at position 0 and answers the match's number in position. The match must
    // also be left in current->item, since OpenCurrentItem takes the link from there.
    if (error == 0) error = ScanFileList(current, 1, &position, templ, kScanName);
    if (error == 0 && position < 0) error = kDescNotFound;
    if (error != 0) {
      // The name goes into the reply only while administration logging is on. The caller gets the
      // error code either way.
      if (BatchServices().adminLog != nullptr && BatchServices().adminLog() != 0)
        BatchPrintf(cb, "Could not find '%s'\r", component);
      Close(&current);
      // The scan's -1 and a negative position both become 1081, so callers have one code for a
      // missing name. Other store errors pass through unchanged.
      return error == -1 || error == kDescNotFound ? kDescNotFound : error;
    }
    const int32_t index = position;
    // For "Mail:Reports:May", kDescContainer gives back Reports with May as its current item, and
    // kDescLinked gives back May with Reports as parent. With neither flag the walk goes on and
    // opens May without a parent.
    if (last && (flags & (kDescContainer | kDescLinked)) != 0) {
      if (selected != nullptr) *selected = index;
      if ((flags & kDescLinked) != 0) {
        tOCB* next = nullptr;
        error = OpenCurrentItem(current, index, true, &next);
        Close(&current);
        if (error != 0) return error;
        current = next;
      }
      *out = current;
      return 0;
    }
    tOCB* next = nullptr;
    error = OpenCurrentItem(current, index, false, &next);
    // The parent is released whether or not the child opened, so at most one level of the path
    // stays open between steps.
    Close(&current);
    if (error != 0) return error;
    current = next;
    if (end == nullptr) break;
    at = end + 1;
  }
  *out = current;
  return 0;
}

// Reads words until one names an object or starts a path. Modifiers (Properties, FromBase,
// Relative, ByIndex, Permissions, Rules) only set a flag and go round again, so they must stand
// before that word. Words that name an object outright return from inside the switch; paths fall
// through to the walk below, where the modifiers are applied in turn.
int32_t OpenObjDesc(tRemAdminCB* cb, char** cursor, tOCB** out, int32_t flags, int32_t* clientID) {
  *out = nullptr;
  bool properties = false, fromBase = false, relative = false, byIndex = false;
  bool permissions = false, rules = false;
  int32_t index = 0;
  tOCB* start = nullptr;
  char word[kPathMax + 1];
  int32_t error = 0;
  for (;;) {
    const int32_t kind = RemParseComboEnum(cb, cursor, kDescWords, word, kPathMax);
    switch (kind) {
      case kProperties:
        // The caller's flags are replaced here: the form needs the container with its item
        // selected, and directory entries have no such item. As kDescProperties is dropped too, a
        // second Properties on the line is refused.
        if ((flags & kDescProperties) == 0) return kBatchRefused;
        properties = true;
        flags = kDescContainer | kDescNoDirectory;
        continue;
      case kFromBase: fromBase = true; continue;
      case kRelative: relative = true; continue;
      case kByIndex:
        byIndex = true;
        index = ParseLong(cb->cli, nullptr, cursor, 0, -1, 0x7FFFFFFF);
        // An index of -1 stands for the repeat count, so one line inside a REPEAT can step through
        // a container. With repeatCount 4, "ByIndex -1" takes item 4.
        if (index < 0) index = cb->repeatCount;
        continue;
      case kUser:
      case kDirectory:
      case kSysProfile:
      case kClient: {
        if ((flags & kDescNoDirectory) != 0) return kBatchRefused;
        if (kind == kSysProfile) return OpenSysProf(out);
        if (kind == kClient) {
          // Looked up by number alone. The filter 472828 contains the bits of the user filter and
          // of all six class filters below, so an entry of those kinds can be found.
          const int32_t cid = ParseLong(cb->cli, nullptr, cursor, 1, 0, 0);
          (void)OpenDirectoryForm(cid, nullptr, 472828, out, clientID, &error);
          return error;
        }
        uint32_t filter = 4196;
        if (kind == kDirectory) {
          static const char kClasses[] = "Conference Calendar MailList Remote Group Route";
          // Runs parallel to kClasses: "MailList" is index 2 and so gets 132. A class added to one
          // list needs its filter at the same place in the other.
          static const uint32_t kFilters[] = {12, 458756, 132, 4100, 270356, 1028};
          char cls[64];
          const int32_t which = RemParseComboEnum(cb, cursor, kClasses, cls, 63);
          if (which < 0) return kBatchBadLine;
          filter = kFilters[which];
        }
        char name[64];
        ParseStr(cb->cli, nullptr, cursor, name, "", 63);
        uint8_t text[64];
        CtoPstrcpy(text, name);
        (void)OpenDirectoryForm(0, text, filter, out, clientID, &error);
        return error;
      }
      case kPrevious:
        // The path-related modifiers FromBase, Relative and ByIndex have no effect here; the
        // bookmark alone decides which object is opened.
        return properties ? OpenBookMarkedProperties(cb->previousMark, out)
                          : OpenBookMarkedObject(cb->previousMark, out);
      case kByFID: {
        // Both limits are 0, which lets any signed number through. A wrong volume or folder is
        // therefore found only when the open fails.
        const int32_t volume = ParseLong(cb->cli, nullptr, cursor, 0, 0, 0);
        const int32_t folder = ParseLong(cb->cli, nullptr, cursor, 0, 0, 0);
        tOLink link;
        link.link.volume = int16_t(volume);
        link.link.dirID = folder;
        CtoPstrcpy(link.link.name, "KRInfo");
        link.type = kObjConf;
        return ObjOpen(&link, out, kAccessRW, 0, 0);
      }
      case kPath:
        ParseStr(cb->cli, nullptr, cursor, word, "", kPathMax);
        break;
      case kDesktop:
      case kModel: {
        // The start of the path: a user's desktop, or a privilege group's model folder.
        char owner[32];
        // A user ID is read to at most 15 characters and a group name to 31, which with its end
        // mark just fills the buffer.
        ParseStr(cb->cli, nullptr, cursor, owner, "", kind == kDesktop ? 15 : 31);
        uint8_t text[32];
        CtoPstrcpy(text, owner);
        if (kind == kDesktop) {
          error = OpenUserDesktop(text, &start, clientID, kObjDeskTop, "KRInfo", 0, 4196);
        } else {
          tOLink link;
          error = GetModelLink(text, 0, &link);
          if (error == 0) error = ObjOpen(&link, &start, kAccessRW, 0, 0);
        }
        if (error != 0) return error;
        // The owner comes first and the path second. Since start is now set, FromBase and Relative
        // are ignored for this path.
        ParseStr(cb->cli, nullptr, cursor, word, "", kPathMax);
        break;
      }
      case kAbout:
      case kPreferences:
      case kResume:
      case kSearch: {
        // A user's own objects, created when missing.
        char owner[16];
        ParseStr(cb->cli, nullptr, cursor, owner, "", 15);
        uint8_t text[16];
        CtoPstrcpy(text, owner);
        const bool resume = kind == kAbout || kind == kResume;
        // About and Resume open the same "Resume" object and differ in whose it may be. The About
        // filter 458764 is the Conference filter 12 combined with the Calendar filter 458756; the
        // others use the user filter 4196.
        return OpenUserDesktop(text, out, clientID, resume ? 22 : 17,
                               resume ? "Resume" : kind == kSearch ? "Search" : "UserPref", 1,
                               kind == kAbout ? 458764 : 4196);
      }
      case kUserConfig: {
        // The user's configuration form, made when missing; one without a character set gets
        // the post office's.
        char owner[16];
        ParseStr(cb->cli, nullptr, cursor, owner, "", 15);
        uint8_t text[16];
        CtoPstrcpy(text, owner);
        tOLink link;
        int16_t formID = 0;
        error = FindUserCfgForm(text, &link, &formID);
        if (error == 0) error = ObjOpenOrCreate(&link, out, kAccessRW, uint32_t(formID), 0);
        if (error == 0 && (*out)->ofr != nullptr && (*out)->ofr->Doc() != nullptr &&
            (*out)->ofr->Doc()->Charset() == 0) {
          (*out)->ofr->Doc()->SetCharset(StoreCharset());
          (*out)->ofr->dirty |= 1;
        }
        return error;
      }
      case kPermissions: permissions = true; continue;
      case kRules: rules = true; continue;
      default:
        break;  // any other word is itself a path
    }
    break;
  }
  // A path: from a bookmark or the administrator's desktop.
  if (start != nullptr) {
    // a desktop or model folder opened above
  } else if (fromBase || relative) {
    // FromBase wins when both modifiers are given. An unset bookmark ends the descriptor with 1015
    // rather than falling back to the administrator's desktop.
    error = OpenBookMarkedObject(fromBase ? cb->baseMark : cb->relativeMark, &start);
  } else {
    error = OpenAdminDesktop(&start, nullptr);
  }
  if (error != 0) return error;
  int32_t walkFlags = flags & (kDescContainer | kDescLinked);
  // With ByIndex the path names the container itself, so it is walked to its end and opened.
  // "ByIndex 3 Mail:Reports" opens Reports and then its item 3.
  if (byIndex && !properties) walkFlags = 0;
  tOCB* object = nullptr;
  int32_t selected = -1;
  error = OpenObjByPath(cb, start, word, &object, walkFlags, &selected);
  if (error != 0) return error;
  // Stays -1 when the whole path was opened, as no item was then selected in a container.
  cb->selectedItem = selected;
  if (byIndex) {
    tOCB* container = object;
    tItemRec item;
    error = ReadItem(*container->ofr, uint32_t(index), &item);
    if (error == 0) {
      // The record must be made current before going on: OpenCurrentItem takes its link from it,
      // and the Properties branch below checks its type.
      container->item = item;
      selected = index;
      cb->selectedItem = index;
      if (!properties) {
        error = OpenCurrentItem(container, index, true, &object);
        Close(&container);
        if (error != 0) return error;
      } else {
        object = container;
      }
    } else {
      Close(&container);
      return error;
    }
  }
  if (properties) {
    // An empty path selects nothing and leaves selected at -1, so there is no item to show a form
    // for.
    if (selected < 0 || object->item.ObjType() == 0) {
      Close(&object);
      return kDescWrongKind;
    }
    tOCB* form = nullptr;
    error = OpenGetInfoForm(object, selected, &form);
    // The container is closed whether or not the form opened; from here on object is the form.
    Close(&object);
    if (error != 0) return error;
    object = form;
  }
  if (permissions) {
    // The container's access list as an object of its own, its form filled.
    if (!ObjHasProp(uint32_t(object->objType), kPropContainer)) {
      Close(&object);
      return kDescWrongKind;
    }
    // Opened as the container, so that its record holds the header the access list edits and
    // writes back, and only then handled as the access list.
    tOLink link = object->ofr->link;
    Close(&object);
    error = ObjOpen(&link, &object, kAccessRW, 0, 0);
    if (error != 0) return error;
    object->objType = kObjACL;
    object->access = kBatchAccess;
    InitOCBRetrieval(object, 1);
    error = StuffACLFields(object);
    // CheckSingleWriter reports through refused, not through its result. A nonzero value becomes
    // the error and the half-prepared list is closed.
    int refused = 0;
    if (error == 0) CheckSingleWriter(object, &refused);
    if (error == 0 && refused != 0) error = refused;
    if (error != 0) {
      Close(&object);
      return error;
    }
  }
  if (rules) {
    // An object inside the mailbox's "Rules" folder.
    if (object->objType != kObjConf) {
      Close(&object);
      return kDescWrongKind;
    }
    // Goes in as the mailbox's folder ID and comes back as that of its "Rules" subfolder. The
    // leading byte 5 of the name is its length.
    int32_t folder = object->ofr->link.link.dirID;
    error = GetDirID(object->ofr->link.link.volume, &folder,
                     reinterpret_cast<const uint8_t*>("\x05" "Rules"), 0);
    tOLink link;
    link.link.volume = object->ofr->link.link.volume;
    link.link.dirID = folder;
    CtoPstrcpy(link.link.name, "KRInfo");
    link.type = kObjFolder;
    tOCB* parent = nullptr;
    tOCB* walkStart = nullptr;
    if (error == 0) error = ObjOpen(&link, &parent, kAccessRW, 0, 0);
    // The folder is opened twice because OpenObjByPath closes or hands on the object it starts
    // from. The first open, parent, survives the walk and becomes the parent of what is found.
    if (error == 0) error = ObjOpen(&link, &walkStart, kAccessRW, 0, 0);
    char rest[kPathMax + 1];
    ParseStr(cb->cli, nullptr, cursor, rest, "", kPathMax);
    tOCB* inner = nullptr;
    if (error == 0) {
      parent->subtype = 29;
      error = OpenObjByPath(cb, walkStart, rest, &inner, 0);
    } else {
      Close(&walkStart);
    }
    if (error != 0) {
      Close(&parent);
      Close(&object);
      return error;
    }
    // Builds the chain from the found object to the Rules folder to the mailbox. The links are
    // made before the two local holds are closed, so each child reaches its parent through its
    // link.
    LinkOCB(parent, object);
    LinkOCB(inner, parent);
    Close(&parent);
    Close(&object);
    inner->access = kBatchAccess;
    cb->rules = 1;
    object = inner;
  }
  *out = object;
  return 0;
}

// LINK kind target source [options]: puts the item a source path selects onto a desktop or into
// a folder.
int32_t doLink(tCliCB* cli, char* args, char*) {
  // First works out the target as a volume, folder and owner, then opens the source's container
  // with the item selected, and last subscribes a changed copy of that item. Every step runs only
  // while error is 0, and one exit closes the source and reports.
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  SetLastActivity(6, args);
  char* cursor = args;
  const int32_t kind = RemParseEnum(cb, &cursor, 0, "User Path Model Special");
  int16_t volume = 0;
  int32_t folder = 0;
  uint32_t owner = 0;
  int32_t error = 0;
  tOCB* target = nullptr;
  if (kind == 0) {
    char userID[16];
    ParseStr(cli, nullptr, &cursor, userID, "", 15);
    uint8_t id[16];
    CtoPstrcpy(id, userID);
    tClientRec entry{};
    int32_t match = kMatchNone;
    if (userID[0] == '\0') {
      // An empty user ID is refused without a lookup. A name that matches nobody or several
      // entries gets the same 1003, so the item never lands on a doubtful desktop.
      error = 1003;
    } else if ((error = FindUser(id, &match, &entry, 0)) == 0 && match != kMatchSingle) {
      error = 1003;
    }
    volume = entry.homeVolume;
    folder = entry.homeFolder;
    owner = uint32_t(entry.cid);
  } else if (kind == 1 || kind == 3) {
    if (kind == 1) {
      char path[kPathMax + 1];
      ParseStr(cli, nullptr, &cursor, path, "", kPathMax);
      tOCB* desktop = nullptr;
      error = OpenAdminDesktop(&desktop, nullptr);
      if (error == 0) error = OpenObjByPath(cb, desktop, path, &target, 0);
    } else {
      error = OpenObjDesc(cb, &cursor, &target, kDescLinked | kDescNoDirectory, nullptr);
    }
    if (target != nullptr) {
      // Only the numbers are needed later, so the target is closed before the source is opened.
      volume = target->ofr->link.link.volume;
      folder = target->ofr->link.link.dirID;
      Close(&target);
    }
  } else {
    error = kBatchRefused;  // model folders are not served by this server yet
  }
  tOCB* source = nullptr;
  if (error == 0) {
    if (kind == 3) {
      // Special reads two descriptors from the same line. The cursor already stands behind the
      // target's, so the order on the line is fixed.
      error = OpenObjDesc(cb, &cursor, &source, kDescContainer, nullptr);
    } else {
      char path[kPathMax + 1];
      ParseStr(cli, nullptr, &cursor, path, "", kPathMax);
      tOCB* desktop = nullptr;
      error = OpenAdminDesktop(&desktop, nullptr);
      if (error == 0) error = OpenObjByPath(cb, desktop, path, &source, kDescContainer);
    }
  }
  if (error == 0) {
    // A copy: the options below change the new entry and leave the source's item as it was.
    tItemRec item = source->item;
    bool place = true;
    for (;;) {
      while (*cursor == ' ' || *cursor == '\t') ++cursor;
      if (*cursor == '\0') break;
      uint32_t plus = 0, minus = 0;
      if (RemParseOptions(&cursor, &plus, &minus, 0) == 0) break;
      if (RequestedOptions("+I", plus, minus)) {
        item.SetS16(20, int16_t(ParseLong(cli, nullptr, &cursor, 0, -32767, 32767)));
      } else if (RequestedOptions("+L", plus, minus)) {
        // Two numbers follow L, the first for field 18 and the second for field 16: "+L 40 60"
        // stores 40 and 60. As the position is then given, Subscribe is told not to place the item
        // itself.
        item.SetS16(18, int16_t(ParseLong(cli, nullptr, &cursor, 0, -32767, 32767)));
        item.SetS16(16, int16_t(ParseLong(cli, nullptr, &cursor, 0, -32767, 32767)));
        place = false;
      } else if (RequestedOptions("+P", plus, minus)) {
        item.SetU16(14, uint16_t(item.U16(14) | 4));
      }
    }
    // A missing or bad number marks the line's parameters as incorrect, and the item is then not
    // subscribed with half-read options.
    if (CliParamError(cli) == 0) {
      int32_t newIndex = -1;
      error = Subscribe(volume, folder, nullptr, &item, &newIndex, place ? 1 : 0, owner, 1, 1);
    }
  }
  Close(&source);
  if (error != 0) BatchPrintf(cb, "Link failed. Error = %d\r", int(error));
  return error;
}

// PATHTOFID kind descriptor file-path: gives an object whose files exist but which no container
// lists an item in the container the descriptor names.
int32_t doPathToFID(tCliCB* cli, char* args, char*) {
  // Opens the target first, then turns the file path into a volume, folder and leaf name, checks
  // that the object's files are there, and only then builds an item for it. Nothing is added to
  // the target before all checks have passed.
  tRemAdminCB* cb = RemCB(cli);
  if (!BatchCommandStart(cb)) return 0;
  SetLastActivity(14, "PATHTOFID");
  char* cursor = args;
  char word[32];
  // Indexed by the word's position in the list below. Mailbox and Conference share one type. An
  // unknown word gives -1, but error is then set and the table is not read.
  static const uint16_t kTypes[] = {kObjConf, kObjConf, kObjFolder, 22, kObjMessage};
  const int32_t kind =
      RemParseComboEnum(cb, &cursor, "Mailbox Conference Folder Document Message", word, 31);
  int32_t error = kind < 0 ? kBatchRefused : 0;
  tOCB* target = nullptr;
  if (error == 0) error = OpenObjDesc(cb, &cursor, &target, kDescLinked | kDescNoDirectory, nullptr);
  char path[kPathMax] = {0};
  ParseStr(cli, nullptr, &cursor, path, "", kPathMax - 1);
  tDiskLink found;
  CFile* file = error == 0 ? AllocFile() : nullptr;
  if (error == 0 && file == nullptr) error = kBatchNoMemory;
  if (error == 0) {
    // The first three words are containers, so their order in the list matters: Document is 3 and
    // Message is 4.
    const bool container = kind <= 2;
    // A container is named by its folder: its "KRInfo" file gives the folder's ID.
    std::string named = path;
    if (container) {
      // The separator follows the path's own style. "/post/box" becomes "/post/box/KRInfo", while
      // a path without any "/" gets a backslash. A path already ending in its separator gets no
      // second one.
      const char separator = named.find('/') != std::string::npos ? '/' : '\\';
      if (!named.empty() && named.back() != separator) named += separator;
      named += "KRInfo";
    }
    char program[1024];
    const char* given = named.c_str();
    // Only a path starting with "/" is converted. When the conversion fails, the path is tried as
    // it was typed.
    if (named[0] == '/' &&
        ZQNativePathToProgram(named.c_str(), program, int32_t(sizeof program)) == 0)
      given = program;
    int16_t vref = 0;
    Str255 leaf = {0};
    error = file->IByPath(given);
    if (error == 0) error = file->GetFID(&vref, &found.dirID, leaf);
    // Only objects of the post office's own volumes.
    found.volume = error == 0 ? VReftoVolID(vref) : 0;
    if (error == 0 && found.volume <= 0) error = kBatchRefused;
    if (error == 0 && container) {
      CFile* probe = AllocFile();
      if (probe == nullptr) {
        error = kBatchNoMemory;
      } else {
        // A folder holding "KRProf" is refused even when it also holds "KRInfo", so this test
        // comes first. The names carry their length, 6, in the leading byte.
        if (IByFolderID(probe, vref, found.dirID, reinterpret_cast<const uint8_t*>("\x06" "KRProf")) == 0 &&
            probe->Exists())
          error = kBatchRefused;  // a user's folder
        if (error == 0 &&
            (IByFolderID(probe, vref, found.dirID, reinterpret_cast<const uint8_t*>("\x06" "KRInfo")) != 0 ||
             !probe->Exists()))
          error = kDescNotFound;
        probe->Dispose();
      }
      CtoPstrcpy(found.name, "KRInfo");
    } else if (error == 0) {
      if (!file->Exists()) error = kDescNotFound;
      // The leaf name is cut to 31 characters, and its length byte is set to match what is copied.
      const uint8_t n = leaf[0] < 31 ? leaf[0] : 31;
      found.name[0] = n;
      std::memcpy(found.name + 1, leaf + 1, n);
    }
  }
  // The file object served only to find and check the path. It is released here on success and on
  // failure alike.
  if (file != nullptr) file->Dispose();
  if (error == 0) {
    tItemRec item;
    item.SetObjType(kTypes[kind]);
    item.SetIconPos(-1, -1);
    item.SetIconID(24089);
    item.SetFlags(uint16_t(item.Flags() | 16));
    item.SetU16(154, uint16_t(item.Flags2() | 64));
    const uint32_t now = ZQTaskRoughDateTime(nullptr);
    item.SetCreated(now);
    item.SetModified(now);
    item.SetLink(found);
    // The leading bytes are the lengths of the texts, 9 here and 27 (hexadecimal 1b) for the
    // subject below. They must change together with the words.
    error = SetItemDataStr(&item, 8010, reinterpret_cast<const uint8_t*>("\x09" "Recovered"));
    if (error == 0)
      error = SetItemDataStr(&item, 9,
                             reinterpret_cast<const uint8_t*>("\x1b" "Recovered using Batch Admin"));
    int32_t number = -1;
    // AddItem answers the new item's number, which the following call needs to address that item
    // in the target.
    if (error == 0) error = AddItem(target, &number, &item, 1);
    if (error == 0) {
      target->access |= 8192;
      int32_t linked = 0;
      error = DeleteMoveItem(number, target, 2, &linked, 0, 0, nullptr);
    }
  }
  Close(&target);
  if (error != 0) BatchPrintf(cb, "Recover failed. Error = %d\r", int(error));
  return error;
}
