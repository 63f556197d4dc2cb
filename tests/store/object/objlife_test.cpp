// Objects on a test post office: a desktop, a mailbox in it, a folder and a message are created,
// written, closed, and read back in a fresh process from the disk with their item records; a
// deleted container answers 1048; the depth limit of creates; the undo of a create that fails
// part-way.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "zqfile/fid/fidutil.h"
#include "pstrings.h"
#include "store/object/objclose.h"
#include "store/io/objio.h"
#include "store/object/objopen.h"
#include "store/object/objservices.h"
#include "store/io/openobj.h"
#include "storepo.h"
#include "storetree.h"

namespace {

using storetree::Created;
using storetree::CreateTree;
using storetree::kBody;

class ObjLifeTest : public storepo::StorePOTest {
 protected:
  // The item at the index of the open container.
  static tItemRec Item(tOCB* container, int32_t index) {
    tItemRec item;
    EXPECT_EQ(ReadItem(*container->ofr, uint32_t(index), &item), 0);
    return item;
  }
  static tOLink ItemLink(const tItemRec& item) {
    tOLink link;
    link.link = item.Link();
    link.type = item.ObjType();
    return link;
  }
};

TEST_F(ObjLifeTest, TreeReadBackInAFreshProcess) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ends[0]);
    Created made;
    const int error = CreateTree(&made);
    const bool sent = write(ends[1], &made, sizeof made) == ssize_t(sizeof made);
    _exit(error == 0 && sent ? 0 : 1 + (error % 200));
  }
  close(ends[1]);
  Created made;
  const bool received = read(ends[0], &made, sizeof made) == ssize_t(sizeof made);
  close(ends[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(received);

  // This process has opened nothing: the registry and the objects come from the disk.
  fidForgetForTests();
  ASSERT_EQ(fidInit(0), 0);
  tOCB* desktop = nullptr;
  tOLink link = made.desktop;
  ASSERT_EQ(ObjOpen(&link, &desktop, fsReadWrite, 0, 0), 0);
  EXPECT_EQ(desktop->ofr->Dir()->ObjType(), kObjDeskTop);
  EXPECT_EQ(desktop->ofr->Dir()->FolderCount(), 1);
  const tItemRec mailboxItem = Item(desktop, 0);
  EXPECT_EQ(P(mailboxItem.Name()), "Mailbox");
  EXPECT_EQ(mailboxItem.ObjType(), kObjConf);
  EXPECT_EQ(ItemLink(mailboxItem), made.mailbox);

  tOCB* mailbox = nullptr;
  link = ItemLink(mailboxItem);
  ASSERT_EQ(ObjOpen(&link, &mailbox, fsReadWrite, 0, 0), 0);
  const tItemRec folderItem = Item(mailbox, 0);
  EXPECT_EQ(P(folderItem.Name()), "Trips");
  EXPECT_EQ(ItemLink(folderItem), made.folder);

  tOCB* folder = nullptr;
  link = ItemLink(folderItem);
  ASSERT_EQ(ObjOpen(&link, &folder, fsReadWrite, 0, 0), 0);
  EXPECT_EQ(folder->ofr->Dir()->DocCount(), 1);
  const tItemRec messageItem = Item(folder, 0);
  EXPECT_EQ(ItemLink(messageItem), made.message);
  // Rebuilt from the message when it was saved: its subject, size and identity.
  EXPECT_EQ(P(messageItem.Subject()), "Saturday");
  EXPECT_EQ(messageItem.Size(), 1);
  EXPECT_NE(messageItem.UID(), 0u);

  tOCB* message = nullptr;
  link = ItemLink(messageItem);
  ASSERT_EQ(ObjOpen(&link, &message, fsRead, 0, 0), 0);
  EXPECT_EQ(P(message->ofr->Doc()->Subject()), "Saturday");
  EXPECT_EQ(message->ofr->Doc()->UID(), messageItem.UID());
  char body[64] = {};
  const int32_t length = int32_t(std::strlen(kBody));
  ASSERT_EQ(ReadDoc(message->ofr, kObjMessage, kPartBody, 0, length, body), 0);
  EXPECT_EQ(std::string(body), kBody);
  for (tOCB* ocb : {message, folder, mailbox, desktop}) EXPECT_EQ(CloseObj(ocb, kCloseListNone), 0);
}

TEST_F(ObjLifeTest, DeletedContainerAnswers1048) {
  Created made;
  ASSERT_EQ(CreateTree(&made), 0);
  tOCB* folder = nullptr;
  tOLink link = made.folder;
  ASSERT_EQ(ObjOpen(&link, &folder, fsReadWrite, 0, 0), 0);
  folder->ofr->Dir()->SetState(-1);
  folder->ofr->dirty = 1;
  ASSERT_EQ(CloseObj(folder, kCloseListNone), 0);

  tOCB* again = nullptr;
  link = made.folder;
  EXPECT_EQ(ObjOpen(&link, &again, fsReadWrite, 0, 0), kObjDeleted);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(NumOFR, 0u);  // no record left behind
  // Option 2 opens it; while it is open a second open without the option still answers 1048.
  ASSERT_EQ(ObjOpen(&link, &again, fsReadWrite, 0, kOpenDeleted), 0);
  tOCB* second = nullptr;
  EXPECT_EQ(ObjOpen(&link, &second, fsReadWrite, 0, 0), kObjDeleted);
  EXPECT_EQ(again->ofr->refCount, 1);
  EXPECT_EQ(CloseObj(again, kCloseListNone), 0);
}

TEST_F(ObjLifeTest, FolderDepthLimitsCreates) {
  // A chain of folders under Users (depth 1) down to depth 39.
  tOLink chain = Link(0xD002, "", kObjFolder);
  int32_t depth = 1;
  while (depth < 39) {
    chain.link.name[0] = 1;
    chain.link.name[1] = 'd';
    ASSERT_EQ(fCreate(1, &chain), 0);
    ASSERT_EQ(fidIDtoDepth(kFidPrimaryVolume, chain.link.dirID, &depth), 0);
  }
  struct Row {
    int32_t depth;
    int expected;
  };
  tOCB* parent = nullptr;
  for (const Row row : {Row{40, 0}, Row{41, kObjDepthLimit}}) {
    SCOPED_TRACE(row.depth);
    // A folder container one level deeper than the last.
    tOLink link = chain;
    link.link.name[0] = 1;
    link.link.name[1] = 'c';
    tOCB* container = nullptr;
    int32_t index = -1;
    ASSERT_EQ(ObjCreate(&link, parent, &container, &index, 0, 0), 0);
    ASSERT_EQ(fidIDtoDepth(kFidPrimaryVolume, link.link.dirID, &depth), 0);
    ASSERT_EQ(depth, row.depth);
    tOCB* where = container;
    tOCB* made = nullptr;
    index = -1;
    EXPECT_EQ(ItemCreate(kObjMessage, PStr("m").b, 0, &where, &index, &made, nullptr, 0, nullptr,
                         nullptr, 0),
              row.expected);
    if (made != nullptr) EXPECT_EQ(CloseObj(made, kCloseListNone), 0);
    if (parent != nullptr) EXPECT_EQ(CloseObj(parent, kCloseListNone), 0);
    parent = container;
    chain = link;
  }
  EXPECT_EQ(CloseObj(parent, kCloseListNone), 0);
}

}  // namespace
