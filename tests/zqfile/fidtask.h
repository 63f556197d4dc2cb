// Harness of the folder-ID file objects' tests: the registry's harness, a task kernel with the
// test's clock for the code that must run in tasks, the mirroring layer and the open-file list
// forgotten around each test, fake drive facts, and a listing of the scratch folder.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "zqfile/fid/cfidfile.h"
#include "zqfile/fid/fidmirror.h"
#include "zqfile/fid/mirrorfile.h"
#include "zqfile/file/zqfile_testing.h"
#include "zqfile/file/zqnative.h"
#include "fidtest.h"
#include "task/tasktest.h"
#include "task/zqtask.h"
#include "task/zqtask_testing.h"

namespace fidtask {

// Fake facts of mapped letters ('A' + n): what the drive layer reports for them.
inline std::map<int16_t, tZQNativeDriveFacts> gFacts;

inline bool FakeFacts(int16_t letter, tZQNativeDriveFacts* facts) {
  auto it = gFacts.find(letter);
  if (it == gFacts.end()) return false;
  *facts = it->second;
  return true;
}

inline tZQNativeDriveFacts Facts(int32_t kind, uint32_t serial, const std::string& label,
                                 const std::string& source = "") {
  tZQNativeDriveFacts f{};
  f.kind = kind;
  f.serial = serial;
  f.clusterBytes = 4096;
  f.freeClusters = 1000;
  f.totalClusters = 2000;
  std::snprintf(f.label, sizeof f.label, "%s", label.c_str());
  std::snprintf(f.source, sizeof f.source, "%s", source.c_str());
  return f;
}

inline void* gContext = nullptr;
inline std::vector<std::function<void()>> gBodies;

inline int RunBody(uint32_t) {
  static size_t next = 0;
  if (next >= gBodies.size()) next = 0;
  gBodies[next++]();
  return 0;
}

class FidTaskTest : public fidtest::FidTest {
 protected:
  void SetUp() override {
    FidTest::SetUp();
    ZQTaskResetForTests();
    tasktest::gNow = 1000;
    tasktest::gIdleStep = 1;
    tasktest::gIdleCalls = 0;
    tasktest::gIdleBudget = 2000000;
    tasktest::gStuck = false;
    tasktest::gSpawned.clear();
    ZQTaskSetRawClock(&tasktest::FakeClock);
    ZQTaskSetIdleCallback(&tasktest::IdleAdvance);
    fidMirrorForgetForTests();
    ZQMirrorFileForgetForTests();
    gFacts.clear();
    gZQDriveFactsHook = &FakeFacts;
  }
  void TearDown() override {
    EXPECT_FALSE(tasktest::gStuck) << "the tasks never finished; they were killed";
    EXPECT_EQ(OpenFileListHead(), nullptr) << "an object was left in the open-file list";
    gZQDriveFactsHook = nullptr;
    gFacts.clear();
    ZQTaskResetForTests();
    fidMirrorForgetForTests();
    ZQMirrorFileForgetForTests();
    FidTest::TearDown();
  }

  // Drives C: (the real root, no drive here), T: and U: (the folder "ubox", mapped in the
  // settings) as the drive layer reports them.
  void DrivesTU() {
    std::filesystem::create_directory(folder_.File("ubox"));
    gFacts[int16_t('C' - 'A')] = Facts(0, 0, "");
    gFacts[int16_t('T' - 'A')] = Facts(4, 0x7777, "TVOL");
    gFacts[int16_t('U' - 'A')] = Facts(4, 0x1111, "UVOL");
    Ini("", "U=" + folder_.File("ubox") + "\r\n");
  }
  // The file layer's fault injection off again.
  static void NoFaults() {
    gZQFaultPathForTests = nullptr;
    gZQFaultEveryForTests = 0;
    gZQFaultKindForTests = 3;
    gZQFaultSeenForTests = 0;
  }

  // Runs each body in a task of its own, in one kernel, until all have ended.
  static void RunTasks(std::vector<std::function<void()>> bodies) {
    gBodies = std::move(bodies);
    ASSERT_EQ(ZQTaskMain(4u << 20, &gContext, 0,
                         [](void*) {
                           for (size_t i = 0; i < gBodies.size(); ++i) {
                             tasktest::Spawn(RunBody, nullptr, "body", 512 * 1024);
                           }
                           tasktest::RunTasks();
                           return 0;
                         },
                         nullptr),
              0);
    gBodies.clear();
  }

  // Every file under the scratch folder, relative and sorted, as `find -type f` lists them.
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    const std::string command = "cd " + fidtest::Quote(folder_.path()) + " && find . -type f";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
      ADD_FAILURE() << "cannot run find";
      return out;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
      std::string name(line);
      while (!name.empty() && name.back() == '\n') name.pop_back();
      if (name.rfind("./", 0) == 0) name.erase(0, 2);
      out.push_back(name);
    }
    EXPECT_EQ(pclose(pipe), 0);
    std::sort(out.begin(), out.end());
    return out;
  }

  static std::vector<std::string> Plus(std::vector<std::string> list,
                                       const std::vector<std::string>& more) {
    list.insert(list.end(), more.begin(), more.end());
    std::sort(list.begin(), list.end());
    return list;
  }
};

// A folder-ID file object that is disposed at the end of the scope.
struct Fid {
  CFIDFile* f = static_cast<CFIDFile*>(NewFIDFile());
  ~Fid() { f->Dispose(); }
  CFIDFile* operator->() const { return f; }
};

}  // namespace fidtask
