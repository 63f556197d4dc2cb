#include "client/conn/regform.h"

#include <algorithm>

#include "client/conn/connobj.h"

namespace {

constexpr int16_t kEndOfData = 24;
constexpr uint8_t kCloseSave = 0;

void Wipe(std::string* text) {
  std::fill(text->begin(), text->end(), '\0');
  text->clear();
}

}  // namespace

CRegFormServObject::CRegFormServObject(CQVConnObject* conn, tReplyData* openReply,
                                       std::vector<std::pair<int16_t, std::string>> fields)
    : CQVServObject(conn), form_(openReply->S16(10)), fields_(std::move(fields)) {
  (void)RequestMatch(60, openReply, nullptr);
}

CRegFormServObject::~CRegFormServObject() {
  for (auto& field : fields_) Wipe(&field.second);
  Wipe(&password_);
}

void CRegFormServObject::HandleFieldData(int16_t fieldID, int32_t index, const uint8_t* value,
                                         int32_t length, bool last, int16_t type) {
  (void)index, (void)last, (void)type;
  const std::string text(reinterpret_cast<const char*>(value), value != nullptr ? size_t(length) : 0);
  if (fieldID == kRegFieldUserID) userID_ = text;
  if (fieldID == kRegFieldPassword) password_ = text;
  if (form_ == kHomeSetupForm && fieldID == kHomeFieldMode && text.size() >= 2)
    mode_ = int16_t((uint8_t(text[0]) << 8) | uint8_t(text[1]));
}

void CRegFormServObject::HandleObjData(const tReplyData& record) {
  CQVServObject::HandleObjData(record);
  if (record.S16(2) == kEndOfData && conn_ != nullptr) Submit();
}

void CRegFormServObject::Submit() {
  CQVConnObject* conn = conn_;
  const int16_t objID = objID_;
  if (form_ == kRegistrationConfirmForm) {
    // The user registered logs in: the form goes back (a field sent, so that it counts as
    // submitted) once the connection holds the user ID and password.
    conn->SetUser(userID_, password_);
    fields_ = {{kRegFieldUserID, userID_}};
  }
  if (form_ == kHomeSetupForm && mode_ != 0) {
    // The confirmation: the password typed first is not sent again.
    for (auto& field : fields_)
      if (field.first == kHomeFieldPassword) Wipe(&field.second);
  }
  for (const auto& [field, text] : fields_)
    (void)SendFieldDataToServer(field, 0, text.data(), int32_t(text.size()), kFieldText);
  (void)conn->SendObjCloseRequest(objID, kCloseSave);
  if (form_ == kRegistrationForm) conn->NoteRegistrationSubmitted(objID);
  // Closed on the server already: the object only leaves the connection (the caller of this
  // pass holds a reference until it returns).
  objID_ = -1;
  conn->DeletingServerObject(this);
  ReleaseRef();
}
