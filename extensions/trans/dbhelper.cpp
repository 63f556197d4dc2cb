/*
 * Ties forms to helper extensions: a setup document fills the table FormHelpers, and a document
 * whose form matches a row there gets a transaction with the extension named in it. Starting one
 * passes the document's form records over and executes it; after that each poll fetches at most
 * one part, and form values are written back into the document. CheckDBHelperTrans leaves the
 * transaction on the document for DBPollHelpers, while DBRunHelperTrans polls it itself within a
 * time limit. The document's transaction pointer and gDBHelperDocuments change together, which is
 * why an attached transaction is closed through DBCloseHelperTrans.
 */
#include "extensions/trans/dbhelper.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/format/zqprintf.h"
#include "extensions/host/dbhost.h"
#include "extensions/trans/dbtrans.h"
#include "postoffice/report/report.h"
#include "seams/server/engineseam.h"
#include "store/docedit/docedit.h"
#include "store/forms/formproc.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"
#include "store/object/objclose.h"
#include "store/object/objopen.h"
#include "store/record/formdata.h"
#include "store/userobj/userobj.h"

// The records are returned as a copy. An empty string stands alike for no document, a failed load
// and a range that does not fit the data, so callers cannot tell these apart.
std::string DBDocumentFormRecords(tOCB* document) {
  if (document == nullptr) return {};
  int32_t base = 0, length = 0;
  tSM* data = nullptr;
  if (LoadFormsData(document, &base, &length, nullptr, &data) != 0 || data == nullptr) return {};
  const uint8_t* bytes = smBytes(data);
  if (bytes == nullptr || base < 0 || length <= 0 || base + length > data->length) return {};
  return std::string(reinterpret_cast<const char*>(bytes + base), size_t(length));
}

int32_t NFormHelpers = 0;
// Documents that hold a helper transaction; DBPollHelpers ends its walk as soon as this is 0.
int32_t gDBHelperDocuments = 0;
tFormHelper FormHelpers[kMaxFormHelpers];

namespace {

bool SessionCurrent() { return sgd != nullptr; }

// A whole form value from the extension (host order) into the document, in store order.
void WriteHelperValue(tOCB* document, int16_t partID, int32_t index, const uint8_t* piece,
                      int32_t length) {
  if (document == nullptr || length < 2) return;
  // Worked on as a copy, since the conversion changes the bytes in place and piece is const. The
  // type is read in host order first, because the conversion depends on it, and is then stored
  // high byte first: 0x0102 becomes the bytes 01 02.
  std::string value(reinterpret_cast<const char*>(piece), size_t(length));
  uint8_t* bytes = reinterpret_cast<uint8_t*>(value.data());
  uint16_t type = 0;
  std::memcpy(&type, bytes, 2);
  LocalToQVFormData(type, bytes + 2, uint32_t(length - 2));
  bytes[0] = uint8_t(type >> 8);
  bytes[1] = uint8_t(type);
  const int rc = PutFormRec(document, uint16_t(partID), index, bytes, length);
  if (rc != 0) ReportErr(rc, "DBHelper: writing part %d", int(partID));
}

}  // namespace

// Asked by DBRunHelperTrans before it polls; being a pointer, it can be set to another test.
bool (*gDBSessionCurrentProc)() = SessionCurrent;

// Builds the new table on the side and copies it only after the whole walk succeeded. The count is
// zeroed first, so a failure leaves no helpers in force rather than the old ones. A field's index
// picks its row, so form, mode and name of one helper come from separate fields.
int LoadFormHelpers(const uint8_t* records, int32_t length) {
  NFormHelpers = 0;
  tFormHelper table[kMaxFormHelpers];
  int32_t used = 0;
  const int rc = WalkFormFields(records, length, [&](const tFormField& field) {
    if (field.index < 0 || field.index >= kMaxFormHelpers) return;
    tFormHelper& entry = table[field.index];
    bool error = false;
    switch (field.fieldID) {
      case 1000:
        entry.formID = int16_t(GetNumericValue(field.buffer, field.valueLength, -32768, 32767, &error));
        break;
      case 1001:
        entry.mode = int16_t(GetNumericValue(field.buffer, field.valueLength, 0, 2, &error));
        break;
      case 1002: {
        if (field.buffer.type != kFVString || field.valueLength < 3) return;
        const uint8_t n = std::min<uint8_t>({field.buffer.data[0], uint8_t(field.valueLength - 3), 63});
        entry.name[0] = n;
        std::memcpy(entry.name + 1, field.buffer.data + 1, n);
        break;
      }
      default:
        return;
    }
    // The highest row seen sets the count: fields at rows 0 and 3 give 4, and rows 1 and 2 are
    // copied along with them.
    if (!error) used = std::max(used, field.index + 1);
  });
  if (rc != 0) return rc;
  for (int32_t i = 0; i < used; ++i) {
    FormHelpers[i] = table[i];
    ZQprintf("Form %d registered to helper app %#s\n", int(table[i].formID), table[i].name);
  }
  NFormHelpers = used;
  return 0;
}

int ProcessDBHelperForm(const tItemRec& item, int32_t value, int32_t skip) {
  (void)value;
  if (skip != 0 || GetFormDocFormID(item) != kFormHelperSetup) return 0;
  // Cleared here as well, since a failed open never reaches LoadFormHelpers and would otherwise
  // leave the old table in force.
  NFormHelpers = 0;
  tOLink link;
  link.link = item.Link();
  link.type = item.ObjType();
  tOCB* document = nullptr;
  int rc = ObjOpen(&link, &document, fsRead, 0, 0);
  if (rc == 0) {
    const std::string records = DBDocumentFormRecords(document);
    rc = LoadFormHelpers(reinterpret_cast<const uint8_t*>(records.data()), int32_t(records.size()));
    (void)CloseObj(document, kCloseListNone);
  }
  if (rc != 0) ReportErr("Loading helper application setup", rc);
  return 0;
}

// The first matching row wins. With bit 0x20 in access, rows of mode 0 or 2 match; without it,
// rows of mode 1 or 2. The result points into FormHelpers, so the next load may overwrite what it
// shows.
const tFormHelper* FindFormHelper(int32_t formID, uint32_t access) {
  const bool marked = (access & 0x20) != 0;
  for (int32_t i = 0; i < NFormHelpers; ++i) {
    const tFormHelper& entry = FormHelpers[i];
    if (entry.formID != formID) continue;
    if (entry.mode == 2 || (entry.mode == 0 && marked) || (entry.mode == 1 && !marked))
      return &entry;
  }
  return nullptr;
}

int DBBeginHelperTrans(tOCB* document, int32_t formID, uint32_t access, ConstStringPtr name,
                       tDBTrans** out) {
  uint8_t wanted[64] = {0};
  wanted[0] = std::min<uint8_t>(name[0], 63);
  std::memcpy(wanted + 1, name + 1, wanted[0]);
  tDBExtension* ext = FindDBExtension(wanted);
  if (ext == nullptr) return kDBNoExtension;
  uint32_t transID = 0;
  int rc = DBNewTrans(ext, int16_t(formID), 0, access, kDBTransHelper, &transID);
  if (rc != 0) return rc;
  rc = DBBeginTransCall(ext, transID, int16_t(formID));
  if (rc == 0) {
    const std::string records = DBDocumentFormRecords(document);
    if (!records.empty())
      rc = DBPassFormData(ext, transID, reinterpret_cast<const uint8_t*>(records.data()),
                          int32_t(records.size()));
  }
  if (rc == 0) rc = DBExecuteCall(ext, transID);
  // No tDBTrans exists yet at this point, so the transaction is ended by its id alone.
  if (rc != 0) {
    EndTrans(ext, transID);
    ReportErr(rc, "DBBeginDBTrans");
    return rc;
  }
  tDBTrans* trans = nullptr;
  rc = DBCreateDBTrans(ext, int16_t(formID), 0, transID, kDBTransHelper, &trans);
  if (rc != 0) return rc;
  trans->document = document;
  // From here the document holds the transaction; without a document the caller has to end and
  // delete it.
  if (document != nullptr) {
    document->transaction = trans;
    ++gDBHelperDocuments;
  }
  *out = trans;
  return 0;
}

// Gives 1 when a helper was started, and 0 both when no row matches and when the start failed.
int CheckDBHelperTrans(tOCB* document, int32_t formID, uint32_t access) {
  const tFormHelper* helper = FindFormHelper(formID, access);
  if (helper == nullptr) return 0;
  tDBTrans* trans = nullptr;
  if (DBBeginHelperTrans(document, formID, access, helper->name, &trans) != 0) return 0;
  if (document == nullptr) {
    // No document holds it: there is nothing to poll it for.
    DBEndTrans(trans);
    delete trans;
  }
  return 1;
}

// Takes one polling step. An error from the extension calls leaves done false, so a loop has to
// test the result as well.
int DBSendHelperPart(tDBTrans* trans, bool* done) {
  *done = false;
  if (trans->transID == 0) {
    *done = true;
    return kDBErrNoTrans;
  }
  int32_t status = 0;
  int rc = DBObjAvailCall(trans->ext, trans->transID, &status, nullptr, nullptr);
  if (rc != 0) return rc;
  if (status == kDBStatusDone || status == kDBStatusClose) {
    *done = true;
    return 0;
  }
  if (status != kDBStatusPart) return 0;
  uint8_t piece[kDBPartRoom];
  int16_t partID = kDBPartNone, last = 0;
  int32_t length = 0, index = 0;
  bool bad = false;
  rc = DBNextPartCall(trans->ext, trans->transID, piece, GetMaxDBPartSize(trans->ext), &partID,
                      &length, &last, &index, &bad);
  // A bad part or none at all returns rc, which is 0 if the call itself went well, and the next
  // poll simply asks again. Of the parts that get past this, 1202 would be written to the
  // document, but 1900 and 8018 would not.
  if (rc != 0 || bad || partID == kDBPartNone) return rc;
  // A form value that comes whole is kept in the document.
  if (partID >= 1000 && partID != 1900 && (partID < 8000 || partID > 8019) && last != 0)
    WriteHelperValue(trans->document, partID, index, piece, length);
  return 0;
}

int DBRunHelperTrans(tOCB* document, int32_t formID, uint32_t access, ConstStringPtr name) {
  tDBTrans* trans = nullptr;
  int rc = DBBeginHelperTrans(document, formID, access, name, &trans);
  if (rc != 0) {
    ReportErr(rc, "DBRunHelper");
    return rc;
  }
  // Without a current session there is no polling: the transaction is started and then closed at
  // once.
  if (gDBSessionCurrentProc()) {
    const uint32_t start = gDBTickProc();
    bool done = false;
    // No yield between polls: the rule waits at most one second.
    while (!done) {
      // Running out of time leaves rc at 0, so the caller cannot tell it from a finished run; only
      // the report shows it.
      if (gDBTickProc() - start >= kDBHelperRunTicks) {
        Report("DBRunHelper: transaction timeout");
        break;
      }
      rc = DBSendHelperPart(trans, &done);
      if (rc != 0) {
        ReportErr(rc, "DBRunHelper");
        break;
      }
    }
  }
  if (document != nullptr) {
    DBCloseHelperTrans(document);
  } else {
    DBEndTrans(trans);
    delete trans;
  }
  return rc;
}

// The pointer is cleared before the transaction is ended and freed, so the document never refers
// to a dead one. A second call finds null and does nothing, which keeps the count right.
void DBCloseHelperTrans(tOCB* document) {
  auto* trans = static_cast<tDBTrans*>(document->transaction);
  if (trans == nullptr) return;
  document->transaction = nullptr;
  --gDBHelperDocuments;
  DBEndTrans(trans);
  delete trans;
}

// Gives each attached helper transaction one step per call. The done result is not used here: a
// finished transaction stays on its document until DBCloseHelperTrans.
void DBPollHelpers(tOCB* first) {
  for (tOCB* ocb = first; ocb != nullptr && gDBHelperDocuments > 0; ocb = ocb->next) {
    auto* trans = static_cast<tDBTrans*>(ocb->transaction);
    if (trans == nullptr || (trans->transFlags & kDBTransHelper) == 0 || trans->transID == 0)
      continue;
    bool done = false;
    const int rc = DBSendHelperPart(trans, &done);
    if (rc != 0) ReportErr(rc, "DBHelper: DBSendHitPart");
  }
}
