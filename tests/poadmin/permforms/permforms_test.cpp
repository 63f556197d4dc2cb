// The permissions form of a container between its header and the form, the group list of a
// conference's entry, and the privilege bits of the older group-form layout moved to their places.
#include "poadmin/permforms/permforms.h"

#include <gtest/gtest.h>

#include <cstring>

#include "store/formrecs.h"
#include "store/forms/formproc.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/storepo.h"

namespace {

using formrecs::Bytes;
using formrecs::Long;
using formrecs::Rec;
using formrecs::Short;

TEST(PermForms, CopyQV8PrivsMovesElevenBitsOfAllowAndDeny) {
  tPrivileges p;
  // Bit 29 allowed: bits 21-23 of the second allow word.
  std::memset(&p, 0, sizeof p);
  p.privFlags = 1u << 29;
  p.privFlags2 = 0xFFFFFFFFu & ~((1u << 21) | (1u << 22) | (1u << 23));
  CopyQV8Privs(&p);
  EXPECT_EQ(p.privFlags, 1u << 29);
  EXPECT_EQ(p.privFlags2 & ((1u << 21) | (1u << 22) | (1u << 23)), (1u << 21) | (1u << 22) | (1u << 23));
  // Targets whose sources are clear are cleared.
  EXPECT_EQ(p.privFlags2 & ((1u << 5) | (1u << 6) | (1u << 4) | (1u << 3) | (1u << 2) | (1u << 15) | (1u << 13)), 0u);
  EXPECT_EQ(p.privDeny2, 0u);
  // Bit 29 denied: the three as denied.
  std::memset(&p, 0, sizeof p);
  p.privDeny = 1u << 29;
  CopyQV8Privs(&p);
  EXPECT_EQ(p.privDeny2, (1u << 21) | (1u << 22) | (1u << 23));
  EXPECT_EQ(p.privFlags2, 0u);
  // Every source once.
  struct Move {
    int source;
    uint32_t flags1, flags2;
  } moves[] = {
      {14, (1u << 14) | (1u << 24), 1u << 4},
      {19, 1u << 19, (1u << 5) | (1u << 3)},
      {5, 1u << 5, 1u << 6},
      {17, 1u << 17, 1u << 2},
      {11, 1u << 11, (1u << 15) | (1u << 13)},
  };
  for (const Move& m : moves) {
    std::memset(&p, 0, sizeof p);
    p.privFlags = 1u << m.source;
    p.privDeny = 1u << m.source;
    CopyQV8Privs(&p);
    EXPECT_EQ(p.privFlags, m.flags1) << m.source;
    EXPECT_EQ(p.privFlags2, m.flags2) << m.source;
    EXPECT_EQ(p.privDeny, m.flags1) << m.source;
    EXPECT_EQ(p.privDeny2, m.flags2) << m.source;
  }
}

TEST(PermForms, UpdateConfCRTakesTheHeaderList) {
  tDirHeader header;
  std::memset(header.bytes, 0, sizeof header.bytes);
  const uint8_t list[] = {3, 1, 2, 3};
  std::memcpy(header.bytes + 574, list, sizeof list);
  tClientRec r;
  std::memset(&r, 0, sizeof r);
  std::memcpy(r.pgList, list, sizeof list);
  EXPECT_EQ(UpdateConfCR(&r, header), 0);
  r.pgList[0] = 2;
  EXPECT_EQ(UpdateConfCR(&r, header), 1);
  EXPECT_EQ(std::memcmp(r.pgList, list, sizeof list), 0);
  // At most 100 bytes of the header's list.
  header.bytes[574] = 200;
  EXPECT_EQ(UpdateConfCR(&r, header), 1);
  EXPECT_EQ(r.pgList[0], 100);
}

TEST(PermForms, HeaderAndFormValues) {
  tDirHeader header;
  std::memset(header.bytes, 0, sizeof header.bytes);
  header.SetU16(548, 0x00C2 | 0x0100);
  header.SetU32(534, 86400);
  header.SetS16(560, 500);
  header.SetU16(562, 0x8000 | (5 << 3) | 3);
  header.SetU16(564, 9);
  header.SetU16(538, 2);
  tACLFormFields f;
  ACLFieldsFromHeader(header, &f);
  EXPECT_EQ(f.bit7, 1);
  EXPECT_EQ(f.bit6, 1);
  EXPECT_EQ(f.bit1, 1);
  EXPECT_EQ(f.expiry, 86400);
  EXPECT_EQ(f.sizeLimit, 500);
  EXPECT_EQ(f.overSize, 3);
  EXPECT_EQ(f.replySetting, 5);
  EXPECT_EQ(f.word564, 9);
  EXPECT_EQ(f.openSetting, 2);
  EXPECT_EQ(f.field26, 256);
  EXPECT_EQ(f.field1017, 384);
  header.SetU32(542, 77);
  ACLFieldsFromHeader(header, &f);
  EXPECT_EQ(f.field26, 0);
  EXPECT_EQ(f.field1017, 128);
  // Back: only the form's bits change.
  f.bit6 = 0;
  f.overSize = 1;
  f.replySetting = 2;
  ACLFieldsToHeader(f, &header);
  EXPECT_EQ(header.U16(548), 0x0082 | 0x0100);
  EXPECT_EQ(header.U16(562), 0x8000 | (2 << 3) | 1);
}

class PermFormsStoreTest : public storepo::StorePOTest {};

TEST_F(PermFormsStoreTest, TheFormIsFilledAndStoredBack) {
  tOLink link = Link(0xD003, "Talk", kObjConf);
  tOCB* conf = nullptr;
  int32_t index = -1;
  ASSERT_EQ(ObjCreate(&link, nullptr, &conf, &index, 0, 0), 0);
  conf->ofr->Dir()->SetU16(560, 40);
  conf->objType = kObjACL;  // the container's access-list object
  // Never filled: closing changes nothing.
  const tDirHeader before = *conf->ofr->Dir();
  EXPECT_EQ(ProcessACL(conf), 0);
  EXPECT_EQ(std::memcmp(conf->ofr->Dir()->bytes, before.bytes, sizeof before.bytes), 0);
  ASSERT_EQ(StuffACLFields(conf), 0);
  ASSERT_EQ(conf->ofr->acl.tag, kSMTag);
  // The buffer holds the form as field records.
  tACLFormFields read;
  FormBufToStruct(smBytes(&conf->ofr->acl), conf->ofr->acl.length, &read, ACLForm);
  EXPECT_EQ(read.sizeLimit, 40);
  EXPECT_EQ(read.field1017, 384);
  // A second fill leaves the open form alone.
  const int32_t length = conf->ofr->acl.length;
  ASSERT_EQ(StuffACLFields(conf), 0);
  EXPECT_EQ(conf->ofr->acl.length, length);
  // The client's edit: a new size limit and the expiry, as records replacing the old.
  (void)smClose(&conf->ofr->acl);
  const Bytes edit = formrecs::Cat({Rec(1006, 0, Short(75)), Rec(1004, 0, Long(3600)),
                                    Rec(1000, 0, Short(1))});
  ASSERT_EQ(smOpen(int32_t(edit.size()), int32_t(edit.size()), &conf->ofr->acl, 0), 0);
  std::memcpy(smBytes(&conf->ofr->acl), edit.data(), edit.size());
  ASSERT_EQ(ProcessACL(conf), 0);
  EXPECT_EQ(conf->ofr->Dir()->S16(560), 75);
  EXPECT_EQ(conf->ofr->Dir()->U32(534), 3600u);
  EXPECT_EQ(conf->ofr->Dir()->U16(548) & 0x80, 0x80);
  (void)smClose(&conf->ofr->acl);
  conf->objType = kObjConf;
  ASSERT_EQ(CloseObj(conf, kCloseListNone), 0);
}

}  // namespace
