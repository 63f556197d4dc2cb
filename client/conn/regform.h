// The registration a server offers after a login of an unknown user, on the client's side: the
// forms the server opens unsolicited while the connection registers (kConnRegistering).
//
// The registration form (110) is filled, once its contents have arrived, with the fields the
// connection was given (the login's user ID and password among them) and submitted: closed with
// save. The confirmation form (109) that follows a registration brings the user ID and password
// registered; the connection takes them as its user and submits the form back, after which the
// server's login reply logs the new user in.
//
// Threads: the connection's thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "client/conn/servobj.h"

constexpr int16_t kRegistrationForm = 110;
// The home-server set-up form a single-user post office opens instead (settings document 1000,
// user ID 1001, password 1002; mode 1012: 0 first showing, 1 confirmation): filled and submitted
// each time, the password only in the first showing.
constexpr int16_t kHomeSetupForm = 90;
constexpr int16_t kHomeFieldUserID = 1001;
constexpr int16_t kHomeFieldPassword = 1002;
constexpr int16_t kHomeFieldMode = 1012;
constexpr int16_t kRegistrationConfirmForm = 109;
// Fields of the registration forms.
constexpr int16_t kRegFieldUserID = 1029;
constexpr int16_t kRegFieldPassword = 1031;
constexpr int16_t kRegFieldFirstName = 1007;
constexpr int16_t kRegFieldLastName = 1009;

class CRegFormServObject : public CQVServObject {
 public:
  // The form the unsolicited open reply announces; fields are what a registration form is
  // given (field number, text).
  CRegFormServObject(CQVConnObject* conn, tReplyData* openReply,
                     std::vector<std::pair<int16_t, std::string>> fields);
  ~CRegFormServObject() override;

  void HandleObjData(const tReplyData& record) override;
  void HandleFieldData(int16_t fieldID, int32_t index, const uint8_t* value, int32_t length,
                       bool last, int16_t type) override;

 private:
  void Submit();

  int16_t form_ = 0;
  std::vector<std::pair<int16_t, std::string>> fields_;
  std::string userID_;
  std::string password_;
  int16_t mode_ = 0;  // of the home-server set-up form
};
