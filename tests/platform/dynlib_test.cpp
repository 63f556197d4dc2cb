// Libraries loaded at run time: only a regular file of the effective user's that nobody else may
// write is loaded, a link is never followed, and a file the loader refuses says so. The library is
// a copy of the system's maths library, made ours.
#include "platform/dynlib.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "testfolder.h"

namespace {

constexpr const char* kSystemLibrary = "/usr/lib/x86_64-linux-gnu/libm.so.6";

struct OpenCase {
  const char* name;
  tLibraryRefusal refusal;
};

TEST(PlatformDynLib, OnlyThePrivateFilesOfTheUserLoad) {
  TestFolder folder;
  const auto copy = [&](const std::string& name, mode_t mode) {
    std::filesystem::copy_file(kSystemLibrary, folder.File(name));
    chmod(folder.File(name).c_str(), mode);
  };
  copy("own.so", 0600);
  copy("open.so", 0666);   // others may write it
  copy("group.so", 0620);  // the group may write it
  std::filesystem::create_symlink(folder.File("own.so"), folder.File("link.so"));
  folder.Write("text.so", "not a library");
  chmod(folder.File("text.so").c_str(), 0600);
  std::filesystem::create_directory(folder.File("dir.so"));
  const OpenCase cases[] = {
      {"own.so", tLibraryRefusal::kNone},
      {"open.so", tLibraryRefusal::kNotTrusted},
      {"group.so", tLibraryRefusal::kNotTrusted},
      {"link.so", tLibraryRefusal::kNotTrusted},
      {"dir.so", tLibraryRefusal::kNotTrusted},
      {"text.so", tLibraryRefusal::kNotLoaded},
      {"missing.so", tLibraryRefusal::kNotLoaded},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    tPlatformLibrary library;
    int error = -1;
    char text[128];
    EXPECT_EQ(PlatformOpenLibrary(folder.File(c.name).c_str(), &library, &error, text, sizeof text),
              c.refusal);
    if (c.refusal == tLibraryRefusal::kNone) {
      auto cosine = reinterpret_cast<double (*)(double)>(PlatformLibraryFunction(library, "cos"));
      ASSERT_NE(cosine, nullptr);
      EXPECT_EQ(cosine(0.0), 1.0);
      EXPECT_EQ(PlatformLibraryFunction(library, "DBEntry"), nullptr);
      PlatformCloseLibrary(&library);
      EXPECT_EQ(library.handle, nullptr);
      EXPECT_EQ(library.fd, -1);
    } else {
      EXPECT_EQ(library.handle, nullptr);
    }
  }
}

TEST(PlatformDynLib, PrivateFolders) {
  TestFolder folder;
  std::filesystem::create_directory(folder.File("mine"));
  chmod(folder.File("mine").c_str(), 0700);
  std::filesystem::create_directory(folder.File("open"));
  chmod(folder.File("open").c_str(), 0777);
  std::filesystem::create_directory_symlink(folder.File("mine"), folder.File("link"));
  EXPECT_TRUE(PlatformPrivateFolder(folder.File("mine").c_str()));
  EXPECT_FALSE(PlatformPrivateFolder(folder.File("open").c_str()));
  EXPECT_FALSE(PlatformPrivateFolder(folder.File("link").c_str()));
  EXPECT_FALSE(PlatformPrivateFolder(folder.File("none").c_str()));
}

// A library opened by its name inside a folder opened as private: the folder checked is the one
// read from, even when its path is replaced by another folder afterwards; a name that leaves the
// folder is refused.
TEST(PlatformDynLib, LibrariesOpenInsideTheCheckedFolder) {
  TestFolder folder;
  std::filesystem::create_directory(folder.File("ext"));
  chmod(folder.File("ext").c_str(), 0700);
  std::filesystem::copy_file(kSystemLibrary, folder.File("ext/own.so"));
  chmod(folder.File("ext/own.so").c_str(), 0600);
  std::filesystem::create_directory(folder.File("open"));
  chmod(folder.File("open").c_str(), 0777);
  EXPECT_EQ(PlatformOpenPrivateFolder(folder.File("open").c_str()), -1);
  EXPECT_EQ(PlatformOpenPrivateFolder(folder.File("none").c_str()), -1);
  const int fd = PlatformOpenPrivateFolder(folder.File("ext").c_str());
  ASSERT_GE(fd, 0);
  // The path now names another folder, holding no library: the open folder is still read.
  std::filesystem::rename(folder.File("ext"), folder.File("moved"));
  std::filesystem::create_directory(folder.File("ext"));
  tPlatformLibrary library;
  int error = 0;
  char text[128];
  ASSERT_EQ(PlatformOpenLibraryAt(fd, "own.so", &library, &error, text, sizeof text),
            tLibraryRefusal::kNone);
  PlatformCloseLibrary(&library);
  for (const char* name : {"../moved/own.so", "..", ".", "", "sub/own.so"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(PlatformOpenLibraryAt(fd, name, &library, &error, text, sizeof text),
              tLibraryRefusal::kNotTrusted);
    EXPECT_EQ(library.handle, nullptr);
  }
  EXPECT_EQ(PlatformOpenLibraryAt(fd, "missing.so", &library, &error, text, sizeof text),
            tLibraryRefusal::kNotLoaded);
  PlatformCloseFolder(fd);
}

}  // namespace
