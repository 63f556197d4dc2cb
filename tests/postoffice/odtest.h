// Helpers of the directory's tests: length-prefixed strings from text, and running the Python
// oracles kept beside the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/mem/zqtypes.h"
#include "postoffice/dir/odclient.h"
#include "sourcedir.h"
#include "runcommand.h"

namespace odtest {

// A length-prefixed copy of text (at most 255 characters).
inline std::vector<uint8_t> P(const std::string& text) {
  std::vector<uint8_t> out(1 + text.size());
  out[0] = uint8_t(text.size());
  for (size_t i = 0; i < text.size(); ++i) out[i + 1] = uint8_t(text[i]);
  return out;
}

inline std::string S(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

inline void SetStr(StringPtr to, const std::string& text) {
  to[0] = uint8_t(text.size());
  std::memcpy(to + 1, text.data(), text.size());
}

// A network user's record: its home folder is 1000 + CID on volume 1; aliases comma-separated.
inline tClientRec Person(int32_t cid, const std::string& last, const std::string& first,
                         const std::string& user, const std::string& aliases = "") {
  tClientRec r;
  std::memset(&r, 0, sizeof r);
  r.kind = 1;
  r.homeVolume = 1;
  r.homeFolder = 1000 + cid;
  r.cid = cid;
  SetStr(r.lastName, last);
  SetStr(r.firstName, first);
  SetStr(r.userID, user);
  const uint8_t prefix[14] = {};
  const auto list = P(aliases);
  SetExtCRInfo(&r, prefix, list.data());
  return r;
}

inline std::string Script(const char* name) {
  return (std::filesystem::path(SourceDirOf(__FILE__)) / name).string();
}

// Runs "python3 <script> <args>" and answers its standard output (a failed expectation when
// the command fails).
inline std::string Python(const char* script, const std::string& args) {
  const std::string command = "python3 '" + Script(script) + "' " + args;
  const CommandRun run = RunCommand(command);
  if (!run.started) {
    ADD_FAILURE() << "cannot run " << command;
    return "";
  }
  EXPECT_EQ(run.status, 0) << command;
  return run.out;
}

}  // namespace odtest
