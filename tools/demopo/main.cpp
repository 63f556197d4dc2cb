// demopo: makes a new post office with one user in a home folder.
//
// usage: demopo [HOME [USER [PASSWORD]]]
//   HOME      the home folder (default: $QVSZEL_HOME, else the working folder); it must exist
//   USER      the user's user ID and last name (default "demo"; QVSZEL_DEMO_USER)
//   PASSWORD  the login password, at most 12 characters (default "demo-pass";
//             QVSZEL_DEMO_PASSWORD, which keeps it off the command line)
// QVSZEL_DEMO_MESSAGES is the number of demo messages left in the user's mailbox (default 3).
// With QVSZEL_DEMO_HOME_SETUP=1 the post office waits for its owner: the user is its
// administrator with an empty "Gateways" folder, and the first unknown person to log in gets
// the home-server set-up form (see scripts/run --home-server).
// Exits 0 when the post office was made, 1 when one is there already (nothing touched), 2 on
// a bad argument or any other failure, with the reason on standard error.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/format/zqconout.h"
#include "base/format/zqprintf.h"
#include "demopo.h"
#include "postoffice/report/events.h"
#include "postoffice/server/sysprofile.h"
#include "base/text/zqstring.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/record/objtypes.h"

namespace {

const char* Setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : fallback;
}

// The layers' console lines go to standard error, so that a script sees only the tool's own.
int ToStandardError(const char* format, va_list args) {
  char text[4200];
  ZQvsnprintf(text, int32_t(sizeof text) - 1, format, args);
  std::fputs(text, stderr);
  return 0;
}

std::string gAdmin;

// The user's desktop gets the administrator's "Gateways" folder; the post office offers the
// set-up to the first unknown login.
int32_t HomeSetupStep(tOCB* desktop, int16_t) {
  CtoPstrncpy(SysProfile.adminName, gAdmin.c_str(), 15);
  SysProfile.loginFlags = uint16_t(SysProfile.loginFlags | 0x4000);
  // The log shows the logins and the replication runs.
  SysProfile.diagFlags = uint16_t(SysProfile.diagFlags | 0x0080);
  const tObjServices saved = ObjServices();
  tObjServices objects = saved;
  objects.isAdmin = [] { return 1; };
  SetObjServices(objects);
  uint8_t name[32];
  CtoPstrncpy(name, "Gateways", 31);
  tOCB* parent = desktop;
  tOCB* folder = nullptr;
  int32_t index = -1;
  int32_t error = ItemCreate(kObjFolder, name, 0, &parent, &index, &folder, nullptr, 0, nullptr,
                             nullptr, 0);
  if (error == 0) error = CloseObj(folder, kCloseListNone);
  SetObjServices(saved);
  return error;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 4 || (argc > 1 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help"))) {
    std::fprintf(stderr, "usage: %s [HOME [USER [PASSWORD]]]\n", argv[0]);
    return 2;
  }
  std::string home = argc > 1 ? argv[1] : Setting("QVSZEL_HOME", ".");
  const std::string user = argc > 2 ? argv[2] : Setting("QVSZEL_DEMO_USER", kDemoUserDefault);
  const std::string password =
      argc > 3 ? argv[3] : Setting("QVSZEL_DEMO_PASSWORD", kDemoPasswordDefault);
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  gPrintfHook = &ToStandardError;
  // The store's detail lines (debug level 1 and above) are for a running server's console.
  dbg = 0;
  // Demo messages in the mailbox, for trying the client and for benchmarks.
  SetDemoMessages(std::atoi(Setting("QVSZEL_DEMO_MESSAGES", "3")));
  if (std::string(Setting("QVSZEL_DEMO_HOME_SETUP", "0")) == "1") {
    gAdmin = user;
    SetDemoDesktopStep(HomeSetupStep);
  }
  std::string problem;
  const int32_t result = MakeDemoPostOffice(home, user, password, &problem);
  if (result == 0) {
    std::printf("Post office made in %s with the user \"%s\".\n", home.c_str(), user.c_str());
    return 0;
  }
  std::fprintf(stderr, "%s: %s (error %d)\n", argv[0], problem.c_str(), int(result));
  return result == kDemoPOExists ? 1 : 2;
}
