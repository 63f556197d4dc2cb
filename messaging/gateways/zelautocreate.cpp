#include "messaging/gateways/zelautocreate.h"

#include <cstring>

#include "base/format/zqprintf.h"
#include "messaging/calendar/calevent.h"
#include "messaging/calendar/calops.h"
#include "messaging/delivery/msglink.h"
#include "messaging/gateways/gwinbound.h"
#include "messaging/gateways/zelmain.h"
#include "postoffice/report/report.h"
#include "postoffice/server/sysprofile.h"
#include "store/admincfg/admincfg.h"
#include "store/io/openobj.h"
#include "store/record/container.h"
#include "store/item/itemrecs.h"
#include "store/itemops/itemops.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/objtypes.h"
#include "store/scan/scan.h"
#include "store/userobj/userobj.h"
#include "zqfile/file/zqfiletypes.h"

namespace {

constexpr int kNoFolder = 1081;
constexpr int kUnknownKind = 2003;
constexpr uint32_t kFullFolderRights = 0x25FFED;
// The system profile's option to create a user's calendar when it is first needed.
constexpr uint16_t kOptCreateCalendars = 2;

// The icon and subtype of a new conference of the kind; false for another kind.
bool ConferenceLook(int32_t kind, int16_t* icon, uint16_t* subtype) {
  switch (kind) {
    case 2:
      *icon = -8;
      *subtype = 0;
      return true;
    case 17:
      *icon = 24012;
      *subtype = 28;
      return true;
    case 18:
    case 20:
      *icon = kind == 18 ? 24013 : 24014;
      *subtype = uint16_t(UserClassToCalendarType(kind));
      return true;
    default:
      return false;
  }
}

// The administrator's Conferences folder, opened with full rights: 0, 1081 ("Typed folder
// missing" printed) or the open's error.
int OpenConferencesFolder(tOCB** folder) {
  *folder = nullptr;
  tOCB* desktop = nullptr;
  int32_t cid = 0;
  int error = OpenAdminDesktop(&desktop, &cid);
  if (error != 0) return error;
  static const uint8_t kName[] = "\x0B" "Conferences";
  error = FindByName(desktop, kName);
  if (error == 0) {
    tOLink link;
    MakeOLink(desktop->item.Link(), desktop->item.ObjType(), &link);
    error = ObjOpen(&link, folder, fsReadWrite, 0, 0);
    if (error == 0) (*folder)->access = kFullFolderRights;
  } else {
    ZQprintf("Typed folder missing\n");
    error = kNoFolder;
  }
  (void)CloseObj(desktop, kCloseListNone);
  return error;
}

// The new conference item in the open folder, named in the directory; a conference whose name
// cannot have its entry goes again. *item the new item.
int CreateNamedConference(tOCB* folder, int16_t icon, uint16_t subtype, const uint8_t* name,
                          tItemRec* item) {
  tOCB* parent = folder;
  tOCB* made = nullptr;
  int32_t index = -1;
  int error = ItemCreate(kObjConf, name, icon, &parent, &index, &made, nullptr, subtype, nullptr,
                         nullptr, 0);
  if (made != nullptr) {
    const int closed = CloseObj(made, kCloseListNone);
    if (error == 0) error = closed;
  }
  if (error == 0) error = ReadItem(*folder->ofr, uint32_t(index), item);
  if (error == 0) {
    error = NameNewObject(*item, name, nullptr, nullptr);
    if (error != 0) {
      (void)DeleteMoveItem(index, folder, kOpDeleteForGood, nullptr,
                         kDelMovNoRightsCheck | kDelMovKeepBackLink | kDelMovKeepCalendar, 0,
                         nullptr);
    } else {
      error = ReadItem(*folder->ofr, uint32_t(index), item);
    }
  }
  return error;
}

}  // namespace

int AutoCreateConference(int32_t kind, const uint8_t* name, const tNameID& account) {
  ZQprintf("Creating: %#s\n", name);
  int16_t icon = 0;
  uint16_t subtype = 0;
  uint8_t shown[32] = {0};
  // A longer name would be made cut, and the peer's full name would still find nothing.
  shown[0] = name[0] < 31 ? name[0] : 31;
  std::memcpy(shown + 1, name + 1, shown[0]);
  int error = ConferenceLook(kind, &icon, &subtype) ? 0 : kUnknownKind;
  if (error == 0 && (shown[0] == 0 || name[0] > 31)) error = kUnknownKind;
  if (error == 0) {
    // Made on the administrator's behalf: the run's own session has no rights there.
    const ZELAdminScope scope;
    tOCB* folder = nullptr;
    error = OpenConferencesFolder(&folder);
    tItemRec item;
    if (error == 0) error = CreateNamedConference(folder, icon, subtype, shown, &item);
    if (folder != nullptr) (void)CloseObj(folder, kCloseListNone);
    if (error == 0 && account.HomeVolume() != 0) {
      int32_t newIndex = -1;
      error = Subscribe(account.HomeVolume(), account.HomeDirID(), nullptr, &item, &newIndex, 1,
                        account.ClientID(), 1, 0);
    }
  }
  if (error != 0) ReportErr(error, "Create conference: %#s", shown);
  return error;
}

int AutoCreateCalendar(int16_t volume, int32_t dirID, tUPShared* profile) {
  if (profile == nullptr || (SysProfile.serverOptions & kOptCreateCalendars) == 0) return 0;
  tOLink calendar;
  if (ProfileCalendarLink(*profile, &calendar) == 0) return 0;
  tOLink desktop{};
  desktop.link.volume = volume;
  desktop.link.dirID = dirID;
  SetLinkName(&desktop.link, reinterpret_cast<const uint8_t*>("\x06KRInfo"));
  desktop.type = kObjDeskTop;
  const int error = FindTypedFolder(&calendar, &desktop, kTypedCalendar, 1, nullptr, nullptr,
                                    nullptr, nullptr);
  if (error != 0) {
    ReportErr("Create calendar", error);
    return 0;
  }
  StampCalendar(profile, &calendar);
  return 1;
}

void InstallZELAutoCreate() {
  gGWAutoCreateConfProc = AutoCreateConference;
  tLinkServices links = LinkServices();
  links.autoCreateCalendar = AutoCreateCalendar;
  SetLinkServices(links);
}
