// The commands of qvclient on a logged-in connection: objects named by their path of names from
// the desktop ("Team/Reports"), items by a container's path and an index ("MailBox:3").
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "client/conn/connobj.h"

// The connection of qvclient: the replies of the change requests are kept for the command that
// waits for them, the closes counted.
class CliConnBase : public CQVConnObject {
 public:
  int16_t HandleReply(int16_t code, tReplyData* reply) override;
  void HandleObjCloseReply(int16_t objID, int16_t result) override;
  void HandleUnsolicitedObjData(const tReplyData& record) override;

  // The replies of the change requests that arrived, in order.
  std::vector<std::pair<int16_t, tReplyData>> answers;
  // Object data of objects this client keeps no server object for (downloads).
  std::vector<tReplyData> data;
  // Forms the server opened without being asked (reply 60), in order.
  std::vector<tReplyData> unaskedOpens;
  int closes = 0;
  int broadcasts = 0;  // broadcasts received (each printed as it came)
  std::vector<int16_t> invitations;  // Invite objects the server opened, in arrival order
  int16_t lastClosedID = 0;
  int16_t lastCloseResult = 0;
  // Every close that came (object ID and result), in order: the server also closes windows it
  // opened by itself, so a close asked for is found by its object.
  std::vector<std::pair<int16_t, int16_t>> closed;
};

// Runs the command with its arguments; the exit code: 0 done, 1 usage, 2 refused (the code is
// printed) or an object that could not be reached.
int RunCommand(CliConnBase* conn, const std::vector<std::string>& args);

// True when the command and its argument count are known.
bool KnownCommand(const std::vector<std::string>& args);

// Registration (request 50, before any login): the record from "register LAST [FIRST]", the
// user ID wished for and QVCLIENT_NEW_PASSWORD (none: the server makes one); and the reply
// printed ("Registered ID" and "Password: ..."): 0, or 2 for a refusal (its code printed).
void RegistrationRecord(const std::vector<std::string>& args, const std::string& userID,
                        tReqData* record);
int PrintRegistration(const tReplyData& reply);
