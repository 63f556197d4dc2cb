// Making a new post office with one user in a home folder: what a fresh installation lays down
// before the server's first start, made through the file layer's, the post office's and the
// store's own routines, so that the server opens it as it opens any other.
//
// The post office is the folder-ID registry's post-office folder ("ZUZU" in the home folder, or
// in [QVSetup] PostOfficeHome) holding:
//   MASTER.FID, VOLUME.FID   the registry with the primary volume alone (relative mode)
//   ConfMap, ConfKey         a new system profile (site ID 1: new; the first start makes it this
//                            edition's), scrambled under the post office's own new key
//   VTMap                    the volume table: the primary volume, approved, as volume 1
//   NetInfo                  the network configuration: the standard TCP client port 9510
//   Server, LogFiles         empty server folders
//   Stats.Dir/Stats          the statistics record
//   OrgDir                   the directory in the fixed layout, holding the user's entry
//   U/0/<CID>                the user's desktop (a container) with "MailBox" (a conference) and
//                            the profile "KRProf"; the login password stored as the profile
//                            stores it (scrambled under the post office's key, never plain)
// Everything made there is private: files 0600, folders 0700.
//
// Threads: one thread, before any task runs (a tool or a test). It uses the file layer's, the
// registry's, the directory's and the store's globals and forgets them again before it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The demo's defaults of the tool (settings of scripts/run and the tool's command line).
inline constexpr char kDemoUserDefault[] = "demo";
inline constexpr char kDemoPasswordDefault[] = "demo-pass";
// The TCP client port the post office's NetInfo names.
inline constexpr int32_t kDemoTCPPort = 9510;

// Longest user ID and password the directory entry and the profile hold.
inline constexpr size_t kDemoUserMax = 31;
inline constexpr size_t kDemoPasswordMax = 12;

// Result codes besides the file layer's and the post office's own.
inline constexpr int32_t kDemoPOExists = 4106;     // a post office (or its folder) is there
inline constexpr int32_t kDemoPOBadArgument = 1014;  // user name or password unusable

// Makes the post office in the home folder (an existing folder; its QVSZEL.INI, when there, is
// read for [QVSetup] PostOfficeHome and [Drives]) with one network user whose user ID and last
// name are userName and whose login password is password. 0 on success; kDemoPOExists when the
// post-office folder exists already (nothing is touched then); kDemoPOBadArgument for an empty
// or too long name or password, or one with control characters or a comma in the name; else
// the first failing step's code, with the step in *problem (when not null). A failure after the
// post-office folder was made removes the folder again, so that a second try starts afresh.
// Points QVSZEL_HOME at the home folder.
[[nodiscard]] int32_t MakeDemoPostOffice(const std::string& homeFolder, const std::string& userName,
                                         const std::string& password, std::string* problem);

// Messages the next MakeDemoPostOffice leaves in the user's mailbox (default 0): message i
// (from 1) has the subject "Message i" and the body DemoMessageBody(i), made through the store's
// own create, write and close.
void SetDemoMessages(int32_t count);

// Tests: a step run with the user's new desktop open (after the mailbox is made, before the
// desktop is closed) that may add items of its own; its nonzero result fails the making. The
// volume is the post-office volume the desktop is on. Null (the default): none.
struct tOCB;
using tDemoDesktopStep = int32_t (*)(tOCB* desktop, int16_t volume);
void SetDemoDesktopStep(tDemoDesktopStep step);
// Tests: with a drive letter, the next MakeDemoPostOffice runs the folder registry in absolute
// mode and registers that drive's volume for full use as the post office's volume 2 (approved
// in the volume table). The home folder's QVSZEL.INI must map the home folder and the drive in
// [Drives] (the home folder as a drive of its own, so that the post office lies where relative
// mode finds it too). '\0' (the default): the primary volume alone, relative mode.
void SetDemoSecondVolume(char drive);
std::string DemoMessageBody(int32_t number);
// With `on`, the first message of the next MakeDemoPostOffice (when it makes messages) carries
// one attachment: a file object named kDemoAttachmentName in the mailbox's folder whose data
// fork holds DemoAttachmentData() and whose resource fork holds DemoAttachmentRez(), uploaded
// through the store's own upload.
inline constexpr char kDemoAttachmentName[] = "notes.txt";
void SetDemoAttachment(bool on);
// With a size, the body of message 1 (DemoMessageBody(1)) is padded with lines of text to exactly
// that many bytes, for the tests and benchmarks that read a large message; 0 (the default): not.
void SetDemoFirstBodyBytes(size_t bytes);
// With sizes, the body of message i is padded the same way to sizes[(i - 1) % sizes.size()]
// bytes (for the benchmarks that move messages of mixed size; a size below the plain body's
// leaves it as it is); empty (the default): only the first message's padding above.
void SetDemoBodySizes(const std::vector<size_t>& sizes);
// With a user name, the next MakeDemoPostOffice also makes a second network user with that user
// ID, last name and login password, laid out as the first (desktop, mailbox without messages,
// profile), who is an administrator by the profile's own privilege bit; an empty name (the
// default) makes none. The name must differ from the first user's.
void SetDemoSecondUser(const std::string& userName, const std::string& password);
// Further network users the next MakeDemoPostOffice makes after the first two, laid out as the
// second but without administration: user ID (also the last name) and login password of each.
// Empty (the default): none. The names must differ from each other and from the first two.
void SetDemoMoreUsers(const std::vector<std::pair<std::string, std::string>>& users);
// With a name, the next MakeDemoPostOffice also makes a mail list of that name: its directory
// entry (client kind 12) and its document (named by the list's client ID, in the post office's
// folder "Lists") whose To part names the members, users of the post office by user ID. An
// unknown member fails the making. Empty name (the default): none.
void SetDemoMailList(const std::string& name, const std::vector<std::string>& members);
// With a name, the next MakeDemoPostOffice also makes a privilege group of that name whose
// download block list is blockList (lines separated by carriage returns, each a name wildcard
// or a "TYPE:CREA" pair) and whose only member is the first user: its directory entry, and its
// form in the folder "Privilege Groups" on the desktop of the second user (the first when there
// is no second), whom the system profile then names as the administrator's account. Empty name
// (the default): none.
void SetDemoBlockGroup(const std::string& name, const std::string& blockList);
// Every user a member of that group, not only the first.
void SetDemoGroupEveryone(bool on);
// The second user's directory class: 1 (the default) a network user, 4 a gateway's account.
void SetDemoSecondUserKind(uint16_t kind);
// The first user's own limits in the next MakeDemoPostOffice: the privilege bits denied to the
// user whatever the groups grant, and the disk quota in kilobytes. 0 and 0 (the default): none
// denied, no quota of the user's own.
void SetDemoFirstUserLimits(uint32_t deniedPrivileges, uint32_t diskQuotaKB);
// Privilege bits every user's own profile grants in the next MakeDemoPostOffice (0, the
// default: none beyond the groups').
void SetDemoGrantedPrivileges(uint32_t privileges);
// The same for the second privilege word (privFlags2: chats, calendars, ...): the bits every
// user's own profile grants, and those the first user's own profile denies.
void SetDemoSecondPrivileges(uint32_t granted, uint32_t firstDenied);
std::string DemoAttachmentData();
std::string DemoAttachmentRez();
