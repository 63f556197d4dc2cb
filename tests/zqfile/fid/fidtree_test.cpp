/*
 * Checks the in-memory folder tree: lookups by id, path and name, then renames, moves, a refused
 * removal and mass additions. The tests run on a fixture that writes a small post office to disk
 * and starts the registry from it, so they begin with the same four live folders: ZUZU, and Users
 * with alice and bob below it. Changes go through the registry's own calls and are checked by
 * looking folders up again by id. The rename test also drops the registry and starts it again to
 * compare the tree with what was saved.
 */
#include <gtest/gtest.h>

#include <string>

#include "zqfile/fid/fidutil.h"
#include "fidtest.h"

using fidtest::FidTest;
using fidtest::P255;

class FidTreeTest : public FidTest {
 protected:
  // The files must exist before fidInit, which loads the tree from them.
  void SetUp() override {
    FidTest::SetUp();
    WriteStandard();
    ASSERT_EQ(fidInit(0), 0);
  }
};

TEST_F(FidTreeTest, IdLookups) {
  // kFidPostOffice is an alias that resolves to the real folder 0xD001. 0xD003 exists, but the
  // last three rows show that a wrong volume id does not fall back to the primary volume.
  struct Row {
    int16_t vid;
    int32_t id;
    int32_t expected;  // folder id found, 0 for none
  } rows[] = {
      {kFidPrimaryVolume, 0, 0},
      {kFidPrimaryVolume, kFidRoot, kFidRoot},
      {kFidPrimaryVolume, kFidPostOffice, 0xD001},
      {kFidPrimaryVolume, 0xD003, 0xD003},
      {kFidPrimaryVolume, 0xD005, 0},  // deleted in the file
      {kFidPrimaryVolume, 0xD999, 0},
      {0, 0xD003, 0},
      {kFidNoVolume2, 0xD003, 0},
      {0x7777, 0xD003, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.vid) + ":" + std::to_string(row.id));
    tDirInfo* node = nullptr;
    const int32_t rc = fidID2Dir(&node, row.vid, row.id);
    if (row.expected == 0) {
      EXPECT_EQ(rc, fsErrNotFound);
      EXPECT_EQ(node, nullptr);
      EXPECT_EQ(fidExist(row.vid, row.id), fsErrNotFound);
    } else {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(node->id, row.expected);
      EXPECT_EQ(fidExist(row.vid, row.id), 0);
    }
  }
  // node is both the starting folder and the result: the first call goes from Users to bob, so the
  // second searches from bob and does not find Users, his parent.
  tDirInfo* node = Node(0xD002);
  ASSERT_EQ(fidRelID2Dir(&node, 0xD004), 0);
  EXPECT_STREQ(node->name, "bob");
  EXPECT_EQ(fidRelID2Dir(&node, 0xD002), fsErrNotFound);
  // bob lies two levels below the root, so the search goes deeper than direct children.
  EXPECT_EQ(FindChildByID(Primary()->root, 0xD004), Node(0xD004));
}

TEST_F(FidTreeTest, PathsAndDepths) {
  char path[256];
  ASSERT_EQ(fidIDtoPath(path, kFidPrimaryVolume, kFidRoot, static_cast<const char*>(nullptr)), 0);
  EXPECT_STREQ(path, "T:\\");
  ASSERT_EQ(fidIDtoPath(path, kFidPrimaryVolume, kFidRoot, "X"), 0);
  EXPECT_STREQ(path, "T:\\X");
  ASSERT_EQ(fidIDtoPath(path, kFidPrimaryVolume, 0xD004, P255("y.txt")), 0);
  EXPECT_STREQ(path, "T:\\Users\\bob\\y.txt");
  // The limit is on the leaf, not the buffer: 13 characters of folder path plus 64 would fit in
  // 256 bytes.
  EXPECT_EQ(fidIDtoPath(path, kFidPrimaryVolume, 0xD004, P255(std::string(64, 'l'))), fsErrOverflow);
  EXPECT_EQ(fidIDtoPath(path, kFidPrimaryVolume, 0xD999, "x"), fsErrNotFound);
  EXPECT_STREQ(path, "");
  // A leaf from outside never leaves its folder.
  EXPECT_NE(fidIDtoPath(path, kFidPrimaryVolume, 0xD004, ".."), 0);
  EXPECT_STREQ(path, "");

  struct Row {
    int32_t id;
    int32_t rc;
    int32_t depth;
  } rows[] = {{kFidRoot, 0, 0}, {0xD002, 0, 1}, {0xD004, 0, 2}, {0, fsErrNotDirectory, 0},
              {0xD999, fsErrNotFound, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    // Starting from -1 shows that a failed call still sets the depth to 0.
    int32_t depth = -1;
    EXPECT_EQ(fidIDtoDepth(kFidPrimaryVolume, row.id, &depth), row.rc);
    EXPECT_EQ(depth, row.depth);
  }
}

TEST_F(FidTreeTest, NameLookupsIgnoreCase) {
  tDirInfo* node = nullptr;
  ASSERT_EQ(FindChildByName(Node(0xD002), "ALICE", 0, &node), 0);
  EXPECT_EQ(node, Node(0xD003));
  // node still points to alice here, so the null below proves that a failed lookup clears it.
  EXPECT_EQ(FindChildByName(Node(0xD002), "carol", 0, &node), fsErrNotFound);
  EXPECT_EQ(node, nullptr);
  EXPECT_EQ(FindChildByName(nullptr, "x", 0, &node), fsErrBadArgs);
  EXPECT_TRUE(PrintedStarting("Assertion failed: pParent != 0, file fidutil, line "));
  EXPECT_EQ(AddDir("x", nullptr, &node), fsErrBadData);
  EXPECT_EQ(FindPrev(Node(0xD004)), Node(0xD003));
  EXPECT_EQ(FindPrev(Node(0xD003)), nullptr);
  EXPECT_EQ(FindLastChild(Node(0xD002)), Node(0xD004));
}

TEST_F(FidTreeTest, RenamesAndMoves) {
  // The same name in another case changes nothing.
  ASSERT_EQ(fidRename(Node(0xD003), P255("ALICE")), 0);
  EXPECT_STREQ(Node(0xD003)->name, "alice");
  // A rename onto a sibling's name replaces the sibling.
  ASSERT_EQ(fidRename(Node(0xD003), P255("Bob")), 0);
  EXPECT_TRUE(Printed("Warning: New directory already exists in FID info - fixing..."));
  EXPECT_STREQ(Node(0xD003)->name, "Bob");
  EXPECT_EQ(Node(0xD004), nullptr);
  EXPECT_EQ(fidRename(Primary()->root, P255("x")), fsErrAccess);
  EXPECT_EQ(fidRename(Node(0xD003), P255("")), fsErrBadArgs);

  // Moving under a parent that has a live child of that name deletes that child.
  tDirInfo* other = nullptr;
  ASSERT_EQ(fidGetChild(&other, Node(0xD001), "Bob"), 0);
  // The id is saved because the move deletes this folder, and the check afterwards needs it.
  const int32_t otherID = other->id;
  ASSERT_EQ(fidMove(Node(0xD003), Node(0xD001), nullptr), 0);
  EXPECT_EQ(Node(otherID), nullptr);
  EXPECT_EQ(Node(0xD003)->parent, Node(0xD001));
  // Under its current parent with a new name: only a rename.
  ASSERT_EQ(fidMove(Node(0xD003), Node(0xD001), P255("carl")), 0);
  EXPECT_STREQ(Node(0xD003)->name, "carl");
  // Never under itself or its own sub-folder.
  tDirInfo* inner = nullptr;
  ASSERT_EQ(fidGetChild(&inner, Node(0xD003), "inner"), 0);
  EXPECT_EQ(fidMove(Node(0xD003), inner, nullptr), fsErrAccess);
  EXPECT_EQ(fidMove(Node(0xD003), Node(0xD003), nullptr), fsErrAccess);
  EXPECT_EQ(fidMove(Primary()->root, Node(0xD003), nullptr), fsErrAccess);

  // Restarting reads the tree back from disk, which shows that the changes were saved without a
  // call to fidFlush.
  fidForgetForTests();
  ASSERT_EQ(fidInit(0), 0);
  EXPECT_EQ(Node(0xD003)->parent, Node(0xD001));
  EXPECT_STREQ(Node(0xD003)->name, "carl");
  EXPECT_EQ(Node(0xD004), nullptr);
}

// Taking a folder with live sub-folders out of the index is refused with one report per child.
TEST_F(FidTreeTest, RemovalWithLiveChildrenIsRefused) {
  tVolInfo* vol = Primary();
  EXPECT_EQ(_ID2Ptr(vol, 0xD002, 1), nullptr);
  // One report each for alice and bob.
  EXPECT_EQ(ReportsStarting("FID Error: removing folder with sub-folders [8001:0000D002] \"Users\""), 2);
  EXPECT_EQ(Node(0xD002), Node(0xD002));
  ASSERT_NE(Node(0xD002), nullptr);
  EXPECT_EQ(Node(0xD003)->parent, Node(0xD002));
}

// The 10000th folder added since the start warns once.
TEST_F(FidTreeTest, LongAddedListWarnsOnce) {
  fidStartOp();
  tDirInfo* parent = nullptr;
  for (int i = 0; i < 10002; ++i) {
    // A new parent every 100 folders, at i = 0, 100 and so on to 10000, makes 101 parents with at
    // most 100 children each.
    if (i % 100 == 0) {
      ASSERT_EQ(fidGetChild(&parent, Node(0xD002), ("p" + std::to_string(i)).c_str()), 0);
    }
    tDirInfo* node = nullptr;
    ASSERT_EQ(fidGetChild(&node, parent, ("f" + std::to_string(i)).c_str()), 0);
  }
  int warnings = 0;
  for (const std::string& line : filetest::gPrinted) {
    if (line == "Warning: Dynamic folder list is getting long (hurts performance slightly).") ++warnings;
  }
  EXPECT_EQ(warnings, 1);
  EXPECT_TRUE(Printed("         A server restart is suggested (when convenient)."));
  ASSERT_EQ(fidEndOp(), 0);
  // Four folders loaded from the file, 10002 children and 101 parents; the root is not counted.
  EXPECT_EQ(FidFolderCount(Primary()), 4u + 10002u + 101u);
}
