// Harness of the user-record tests: the test post office with a directory, the users folder
// "U", the user information form filled like a client fills it, and the independent reader of
// the directory entry and the profile beside this file.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "poadmin/users/users.h"
#include "postoffice/dir/odlookup.h"
#include "postoffice/dir/odmaint.h"
#include "postoffice/dir/odmake.h"
#include "postoffice/dir/odstore.h"
#include "postoffice/privs/privgroups.h"
#include "postoffice/server/sysprofile.h"
#include "pstrings.h"
#include "sourcedir.h"
#include "store/formrecs.h"
#include "store/forms/formproc.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/profile/userprof.h"
#include "store/storepo.h"

namespace usertest {

using formrecs::Bytes;
using formrecs::Long;
using formrecs::Short;
using formrecs::Str;

// The viewer the tests play: what IsAdmin answers (5 no session, 1 by user ID, 3 by privileges,
// 0 none).
inline int gViewer = 5;
// What the models hook was given.
inline std::vector<std::string> gModelCalls;

inline std::string Text(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

class UserTest : public storepo::StorePOTest {
 protected:
  void SetUp() override {
    StorePOTest::SetUp();
    ASSERT_EQ(MakeOrgDir(kFidPrimaryVolume, kFidPostOffice, "OrgDir", 1252, kODLayoutFixed, 0, 0, &orgDir_), 0);
    ODForgetForTests();
    ASSERT_EQ(OpenOD(kFidPrimaryVolume, orgDir_, 0, kODCacheFiles | kODCachePages), 0);
    tOLink users = Link(kFidPostOffice, "U", kObjFolder);
    ASSERT_EQ(fCreate(1, &users), 0);
    SysProfile.userBucket = 0;
    SysProfile.remoteUsers = 0;
    SysProfile.regularUsers = 0;
    SysProfile.newUserVolume = 1;
    SysProfile.adminName[0] = 5;
    std::memcpy(SysProfile.adminName + 1, "admin", 5);
    InitPrivGroups(10);
    gViewer = 5;
    gModelCalls.clear();
    tUserAdminServices services;
    services.isAdmin = [](int* error) {
      *error = gViewer == 0 ? 1029 : 0;
      return gViewer;
    };
    SetUserAdminServices(services);
    SetApplyNewUserModels([](const tClientRec& entry, ConstStringPtr groups, int32_t op, int32_t append) {
      std::string call = Text(entry.userID) + " op " + std::to_string(op) + " append " +
                         std::to_string(append) + " groups";
      int32_t position = 1;
      for (int32_t g = NextPG(groups, &position); g >= 0; g = NextPG(groups, &position))
        call += " " + std::to_string(g);
      gModelCalls.push_back(call);
      return 0;
    });
  }
  void TearDown() override {
    SetUserAdminServices(tUserAdminServices{});
    SetApplyNewUserModels(nullptr);
    SetRemodelUser(nullptr);
    gODMungeHook = nullptr;
    FreePrivGroups();
    ODForgetForTests();
    Sessions = nullptr;
    MaxSessions = 0;
    StorePOTest::TearDown();
  }

  // A new user's form filled as a client fills it; extra records follow the standard ones.
  static Bytes NewUserForm(const std::string& user, const std::string& last, const std::string& first,
                           int16_t kind = 1, const Bytes& extra = {}) {
    Bytes out = formrecs::Cat({formrecs::Rec(1201, 0, Str(user)), formrecs::Rec(1204, 0, Str(last)),
                               formrecs::Rec(1202, 0, Str(first)), formrecs::Rec(1203, 0, Str("Q")),
                               formrecs::Rec(1227, 0, Short(kind)),
                               formrecs::Rec(1217, 0, Str("pw-" + user)),
                               formrecs::Rec(1205, 0, Str("1 Road\rTown\r")),
                               formrecs::Rec(1220, 0, Long(3600))});
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  }
  // Puts the records into the open form as the client's edits.
  static void Edit(tOCB* form, const Bytes& records) {
    const uint8_t* at = records.data();
    int32_t remaining = int32_t(records.size());
    while (remaining > 0 && at != nullptr) {
      uint16_t id = 0;
      uint32_t length = 0;
      const uint8_t* value = nullptr;
      at = GetNextFormRec(at, &remaining, &id, &length, &value);
      if (at != nullptr) {
        ASSERT_EQ(PutFormRec(form, id, 0, value, int32_t(length)), 0);
      }
    }
  }
  // Opens the new-user form, fills it and closes it: ChgUserData's answer.
  int32_t AddThroughForm(const Bytes& records) {
    tOCB* form = nullptr;
    int32_t error = OpenUserData(0, nullptr, kCloseOpNewUser, nullptr, nullptr, 0, &form, 0, 0);
    if (error != 0) return error;
    Edit(form, records);
    error = ChgUserData(form);
    ForgetUserForm(form);
    EXPECT_EQ(CloseObj(form, kCloseListNone), 0);
    return error;
  }
  // Opens the user's form, applies the edits and closes it.
  int32_t ChangeThroughForm(const std::string& user, const Bytes& records) {
    tOCB* form = nullptr;
    int32_t error = OpenUserData(0, PStr(user.c_str()).b, kCloseOpChange, nullptr, nullptr, 0, &form, 0, 4196);
    if (error != 0) return error;
    Edit(form, records);
    error = ChgUserData(form);
    ForgetUserForm(form);
    EXPECT_EQ(CloseObj(form, kCloseListNone), 0);
    return error;
  }
  // The entry of the user ID (cid 0 when none).
  static tClientRec Entry(const std::string& user) {
    tClientRec r;
    std::memset(&r, 0, sizeof r);
    int32_t match = 0;
    EXPECT_EQ(FindUser(PStr(user.c_str()).b, &match, &r, 4196), 0);
    if (match == kMatchNone) std::memset(&r, 0, sizeof r);
    return r;
  }
  // The desktop folders named by the CID under U (there should be one or none).
  std::vector<std::string> DesktopsOf(int32_t cid) const {
    std::vector<std::string> out;
    const std::filesystem::path u = PO("U");
    if (!std::filesystem::exists(u)) return out;
    for (const auto& bucket : std::filesystem::directory_iterator(u)) {
      const std::filesystem::path desk = bucket.path() / std::to_string(cid);
      if (std::filesystem::exists(desk)) out.push_back(desk.string());
    }
    return out;
  }
  // The reader's lines: "entry" and, with a profile, "profile"; "error" holds its complaint.
  std::map<std::string, std::string> Reader(const std::string& user, const std::string& profile = "") {
    FlushVolumes();
    std::string command = "/usr/bin/python3 '" +
                          (std::filesystem::path(SourceDirOf(__FILE__)) / "users_reader.py").string() +
                          "' '" + PO("OrgDir") + "' '" + user + "'";
    if (!profile.empty()) command += " '" + profile + "'";
    std::map<std::string, std::string> out;
    FILE* pipe = popen(command.c_str(), "r");
    char line[2048];
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      const size_t space = text.find(' ');
      if (text.rfind("error:", 0) == 0) out["error"] = text;
      else if (space != std::string::npos) out[text.substr(0, space)] = text.substr(space + 1);
    }
    EXPECT_EQ(pipe != nullptr ? pclose(pipe) : -1, 0) << out["error"];
    return out;
  }

  int32_t orgDir_ = 0;
};

}  // namespace usertest
