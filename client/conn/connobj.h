// The client half of one connection: settings and connection documents, the link through the
// port calls, the connect steps with retries, the key exchange and the login, then the requests
// of the client's server objects and the routing of each reply to the request that asked for it.
//
// Documents are keyword texts (keywords each followed by a value). The settings document names
// the connection document (CONNVIA), the user (USERID, PASSWORD or MD5DIGEST), the server key's
// fingerprint (SRVPUBKEYFP) and whether logins must use a digest (REQDIGPW); it holds a password,
// so it is written 0600. The connection document gives the port type (CONNTYPE), the link's
// settings and, for TCP, the server (SERVER, TCPREMPORT). A connection document not found in the
// folder "qvp" is taken from the built-in ones; "tcp" is built in.
//
// A server key whose fingerprint differs from the stored one (or with none stored) is refused
// unless CanIgnoreChangedPubKey, the owner's hook, accepts it; and unless the connection document
// says otherwise (QVPENCRYPT 0 or 3), only a CAST link is accepted.
//
// Threads: one thread drives a connection and all its objects; nothing is locked.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/qvprecord.h"
#include "transport/port/portapi.h"

class CQVSendReply;
class CQVServObject;

// Session states.
constexpr int16_t kConnNone = 0;
constexpr int16_t kConnLoggedIn = 1;
constexpr int16_t kConnConnecting = 2;
constexpr int16_t kConnWaitKeyForm = 3;
constexpr int16_t kConnWaitLoginForm = 4;
constexpr int16_t kConnLoginSent = 5;
constexpr int16_t kConnRetryWait = 8;
constexpr int16_t kConnFailed = 10;
// A registration (SetRegistration) answered: reply 50 in RegistrationReply().
constexpr int16_t kConnRegistered = 11;
// A login answered 1003 ("No such user") while SetRegisterIfUnknown asked to register: the
// server's registration forms are filled and submitted (client/conn/regform.h) until its login
// reply logs the user registered in.
constexpr int16_t kConnRegistering = 12;

// Login methods.
constexpr int16_t kConnLoginPassword = 0;
constexpr int16_t kConnLoginChallenge = 3;
constexpr int16_t kConnLoginExtension = 4;
constexpr int16_t kConnLoginEncrypted = 7;

// Error codes of the connection.
constexpr int16_t kConnErrNoMemory = 1002;
constexpr int16_t kConnErrNotLoggedIn = 1010;
constexpr int16_t kConnErrAlreadyConnected = 1013;
constexpr int16_t kConnErrLinkFailed = 1027;
constexpr int16_t kConnErrCipher = 1109;
constexpr int16_t kConnErrDigestRequired = 1111;
constexpr int16_t kConnErrDocText = 1201;
constexpr int16_t kConnErrNoDocument = 1202;
constexpr int16_t kConnErrScript = 1203;
constexpr int16_t kConnErrNotConfigured = 1204;
constexpr int16_t kConnErrSlowDisconnect = 1205;
constexpr int16_t kConnErrUnexpectedReply = 1208;
constexpr int16_t kConnErrNotQueued = 1212;

// The largest document read.
constexpr size_t kConnMaxDocument = 64 * 1024;

// The 32-character lower-case hexadecimal MD5 of the modulus bytes followed by the exponent's.
std::string ServerKeyFingerprint(const uint8_t* modulus, int32_t modulusLength,
                                 const uint8_t* exponent, int32_t exponentLength);

// The module: every connection object, newest first. Initialize starts it (state 1); Idle runs
// each object's ConnIdle (1204 unless running) and the last non-zero result, deleting on the
// outermost call the objects marked for deletion; ShutDown deletes every object (they must have
// been made with new) and ends the port calls.
int16_t QVConnInitialize(uintptr_t owner);
uintptr_t QVConnOwner();
void QVConnShutDown();
int16_t QVConnIdle(uint32_t flags);
void QVConnDeleteAll();
class CQVConnObject;
bool QVConnIsValid(const CQVConnObject* conn);
CQVConnObject* QVConnFirstInError();

class CQVConnObject {
 public:
  CQVConnObject();
  virtual ~CQVConnObject();
  CQVConnObject(const CQVConnObject&) = delete;
  CQVConnObject& operator=(const CQVConnObject&) = delete;

  // ---- Configuration ----
  // Reads the settings document (a keyword text file) and its connection document: 0, -1 when
  // the file cannot be read, 1201 when it is too long, or UseQVPFile's error.
  int16_t UseSettingsFile(const std::string& path);
  // Takes the settings from a text (the folder is where "qvp" is looked for).
  int16_t UseSettingsText(const std::string& text, const std::string& folder);
  // Finds the connection document of that name in folder/qvp, else the built-in one, with the
  // scripts it names (SCRIPT in folder/modems, SCRIPT2 in folder/scripts, plain file names): 0,
  // 1202 when the document or a script is not there, 1203 for a dial script "-2", 1204 for port
  // type 0.
  int16_t UseQVPFile(const std::string& name, const std::string& folder);
  // The built-in TCP connection document with the server's host and port.
  int16_t UseTCP(const std::string& host, uint16_t port);
  // The built-in UDP connection document with the server's host and UDP port.
  int16_t UseUDP(const std::string& host, uint16_t port);
  // The built-in local-pipe connection document: a server on this machine, found by the pipe
  // rendezvous of its home folder (the pipe table's run folder).
  int16_t UseLocal();
  // The built-in serial connection document on a serial device (a path, or "COMn") at a speed
  // in bits per second: a direct line, or with a number a Hayes modem that dials it. 0, or
  // kConnErrNotConfigured for a device or number with characters that have no place there.
  int16_t UseSerial(const std::string& device, int32_t speed, const std::string& number);
  // The built-in ISDN connection document: a data call to number through the controller whose
  // manufacturer text is controller. 0, or kConnErrNotConfigured for an empty number or one
  // with characters that are no digits, or a controller name with quotes or control characters.
  int16_t UseISDN(const std::string& controller, const std::string& number);
  // The built-in telephony connection document: a modem call to number over the telephony
  // line whose permanent id is lineId (hexadecimal). 0, or kConnErrNotConfigured for an id
  // that is not hexadecimal or a number with characters that have no place in a dial string.
  int16_t UseTAPI(const std::string& lineId, const std::string& number);
  void SetUser(const std::string& user, const std::string& password);
  // Instead of logging in once the link is set up (and enciphered), sends the registration
  // request (code 50) with the record; its reply settles the connection as kConnRegistered.
  void SetRegistration(const tReqData& record) {
    registration_ = record;
    registering_ = true;
  }
  const tReplyData& RegistrationReply() const { return registrationReply_; }
  // When the login finds no such user and the server offers registration, registers: the
  // registration form gets the login's user ID and password and these fields (field number,
  // text: 1007 first name, 1009 last name, ...). On success the login goes on as the user
  // registered (UserID() and Password() then hold what the server registered); a refusal fails
  // the connection with its code.
  void SetRegisterIfUnknown(std::vector<std::pair<int16_t, std::string>> fields) {
    registerFields_ = std::move(fields);
    registerIfUnknown_ = true;
  }
  // Whether the login completed as a user registered after the login found no such user.
  bool RegisteredAtLogin() const { return registeredAtLogin_; }
  // The registration form of that object id went back to the server.
  void NoteRegistrationSubmitted(int16_t objID) { registrationFormID_ = objID; }
  // The address the client connects through, sent with the login (none by default).
  void SetConnectViaAddress(const std::string& address) { connectAddress_ = address; }
  // The client's build number, character set and login flags.
  void IQVConnObject(int16_t build, uint16_t charset, uint16_t loginFlags);
  // Writes SRVPUBKEYFP into the settings document (rewritten whole, 0600): 0 or errno.
  int StoreServerKeyFingerprint(const std::string& fingerprint);
  std::string SettingsValue(const char* keyword, int most) const;
  const std::string& SettingsPath() const { return settingsPath_; }
  const std::string& ConnectionText() const { return connText_; }
  const std::string& ModemText() const { return modemText_; }
  const std::string& DialScript() const { return dialScript_; }
  tPortIOType PortType() const { return portType_; }
  void SetRetries(int16_t retries, int16_t delaySeconds) { retries_ = retries, delay_ = delaySeconds; }

  // ---- Connecting ----
  // Method chosen by the login form (0, or 4 with a third text); the texts go as fields.
  int16_t Connect();
  int16_t Connect(int16_t method, const std::string& text1, const std::string& digest,
                  const std::string& text3);
  void Disconnect(bool fast = false);
  // One pass: bit 0 runs the connect steps, bit 1 polls the link. The result of the poll, 1027
  // for a failed link.
  int16_t ConnIdle(uint32_t flags);
  int16_t PollQVP();
  int16_t WaitForQVPBuffer();
  // Drives the connection until it is logged in or has failed, at most ticks: the session state.
  int16_t RunUntilSettled(uint32_t ticks);

  // ---- Requests ----
  int16_t SendQVP(int16_t code, const void* record, bool reply = false);
  int16_t SendQVPPacked(int16_t code, const void* record, int32_t length, bool reply = false);
  int16_t SendRequest(CQVSendReply* sender, int16_t code, const tReqData& record, int16_t alt1,
                      int16_t alt2);
  void MatchNextReply(CQVSendReply* sender, int16_t code);
  void RemoveFromQueue(CQVSendReply* sender);
  CQVSendReply* GetLastReqest() const;
  int16_t SendObjCloseRequest(int16_t objID, uint8_t option);
  void SendLoginPacket();
  void SendLoginAddress(const std::string& address, bool force);
  int16_t SendAuthData(const std::string& text, int16_t field);
  // An update (code 9) of a memory form's field with a byte value (type 122) in the request
  // itself, as the key-exchange and login forms take it.
  int16_t SendInlineBytes(int16_t objID, int16_t field, const uint8_t* bytes, size_t length);

  // ---- Server objects ----
  void AllocatingServerObjectBase(CQVServObject* object);
  void DeletingServerObjectBase(CQVServObject* object);
  virtual void AllocatingServerObject(CQVServObject* object) { AllocatingServerObjectBase(object); }
  virtual void DeletingServerObject(CQVServObject* object) { DeletingServerObjectBase(object); }
  CQVServObject* ObjIDToCQVServObject(int16_t objID) const;
  bool IsValidCQVServObject(const CQVServObject* object) const;
  CQVServObject* FirstServObject() const { return objects_; }
  int32_t ServObjectCount() const { return objectCount_; }
  void CheckOpenObjID(int16_t objID) {
    if (objID != 32765) lastObjID_ = objID;
  }
  void IncrementDisposeQVObjectsInIdle() { ++disposeInIdle_; }
  void DecrementDisposeQVObjectsInIdle() {
    if (disposeInIdle_ > 0) --disposeInIdle_;
  }
  void SetDisposeAllowedToWait(int32_t n) { disposeAllowed_ = n; }

  // ---- Key exchange and login ----
  bool UsingSecureEncryptType() const;
  void GetEncryptLvlPrefs(uint32_t* preferred, uint32_t* acceptable) const;
  int32_t EncryptionLevel() const;
  uint32_t GetQVPEncryptType() const;
  bool IsLoginMethodPermitted(int16_t method) const;
  bool RequireDigest() const;
  // The password goes sealed with the server's key (method 7, checked by the server's directory
  // service) even when the server's challenge does not offer it.
  bool SealedPasswordLogin() const { return sealedLogin_; }
  void SetSealedPasswordLogin(bool sealed) { sealedLogin_ = sealed; }

  bool DeleteMe() const { return deleteMe_; }
  bool Disconnecting() const { return disconnecting_; }
  // One upload step of the first uploading object (an uploader whose id is -2 is deleted).
  void DriveUploads();
  void AbortAllTransfers();
  CQVConnObject* nextConn = nullptr;  // the module's list
  CQVConnObject* prevConn = nullptr;

  // ---- State ----
  int16_t GetSessionState() const { return state_; }
  void SetSessionState(int16_t state) { state_ = state; }
  int16_t GetLoginMethod() const { return method_; }
  void SetLoginMethod(int16_t method) { method_ = method; }
  uint32_t GetLoginOptions() const { return loginOptions_; }
  void SetLoginOptions(uint32_t options) { loginOptions_ = options; }
  int16_t GetLastError() const { return lastError_; }
  int16_t GetConnectError() const { return connectError_; }
  tLinkCB GetLCB() const { return link_; }
  int32_t GetServerVersion() const { return serverVersion_; }
  const tReplyData& GetLoginReply() const { return loginReply_; }
  uint16_t ServerCharset() const;
  // The text of a broadcast (reply 39) in the system's character set, NUL-terminated in size.
  void BroadcastText(const tReplyData& reply, char* text, size_t size) const;
  static constexpr uint8_t kBroadcastTextMax = 100;
  const uint8_t* UserID() const { return userID_; }
  const uint8_t* Password() const { return password_; }
  // The stored MD5 digest of the settings (32 characters, or empty).
  const std::string& DigestText() const { return digest_; }
  // The authentication texts sent as fields 1001, 1002 and 1009 with the login request.
  void SetAuthText(int which, const std::string& text) {
    if (which >= 0 && which < 3) authTexts_[which] = text;
  }
  CQVServObject* KeyExchangeObject() const { return keyObject_; }
  void SetKeyExchangeObject(CQVServObject* object) { keyObject_ = object; }
  size_t QueueCapacity() const { return queue_.size(); }
  size_t QueueLength() const;
  void SetBusyCallback(std::function<void()> busy) { busy_ = std::move(busy); }

  // ---- Hooks (the owner's) ----
  virtual int16_t HandleReply(int16_t code, tReplyData* reply);
  virtual void HandleRequest(int16_t code, tReqData* request) { (void)code, (void)request; }
  virtual int16_t HandleLogin(const tReplyData& reply) { (void)reply; return 0; }
  virtual void HandleLogoff() {}
  virtual void HandleWarnLogoff() {}
  virtual void HandleNewNotify(tReplyData* reply) { (void)reply; }
  virtual void HandleConnectError(int16_t error) { (void)error; }
  virtual void ConnectingState(int16_t state, int32_t code, int32_t retries, int32_t seconds,
                               const char* text) {
    (void)state, (void)code, (void)retries, (void)seconds, (void)text;
  }
  virtual void DoAutoOpen(const tReplyData& record) { (void)record; }
  virtual void HandleUnsolicitedObjData(const tReplyData& record) { (void)record; }
  virtual void HandleObjCloseReply(int16_t objID, int16_t result) { (void)objID, (void)result; }
  // Asked when the server's key fingerprint differs from the stored one (empty when none is
  // stored): true goes on. Refuses by default.
  virtual bool CanIgnoreChangedPubKey(const std::string& stored, const std::string& received) {
    (void)stored, (void)received;
    return false;
  }
  virtual void ReportAnError(int16_t secondCode, int16_t error, const char* text);
  virtual void HandleWrappingObjIDs() { deleteMe_ = true; }

 private:
  // A built-in connection document with the server's host and port (SERVER, TCPREMPORT).
  int16_t UseHostPort(const char* document, const std::string& host, uint16_t port);
  struct tQueueEntry {
    CQVSendReply* sender = nullptr;
    int16_t count = 0;
    int16_t codes[3] = {};
  };
  bool ReadConnDocument(const std::string& text);
  void DoConnect();
  void IdleConnection();
  bool RetryConnect();
  void FailConnect(int16_t error, bool retryable);
  bool DemuxReply(int16_t code, tReplyData* reply);
  void RegistrationFormOpened(tReplyData* reply);
  void DemuxRequest(int16_t code, tReqData* request);
  void FailQueue(int16_t error);
  void CloseServerObjects();
  void ObjectData(tReplyData* reply);
  void PushEntry(const tQueueEntry& entry);

  tPortIOType portType_ = 8;
  // Reads the script name from folder/where: 0, 1202, or 1201 when it is too long.
  static int16_t ReadScript(const std::string& folder, const char* where, const std::string& name,
                            std::string* text);

  std::string settingsText_;
  std::string settingsPath_;
  std::string connText_;
  std::string modemText_;  // the modem's commands (a serial line through a modem)
  std::string dialScript_;  // the dial script, run once the line is up
  int16_t retries_ = 0;
  int16_t delay_ = 5;
  int16_t retriesLeft_ = 0;
  uint32_t retryAt_ = 0;
  int32_t retrySeconds_ = -1;
  uint8_t userID_[16] = {};
  uint8_t password_[14] = {};
  bool registering_ = false;
  tReqData registration_ = {};
  tReplyData registrationReply_ = {};
  bool registerIfUnknown_ = false;
  std::vector<std::pair<int16_t, std::string>> registerFields_;
  int16_t registrationFormID_ = 0;
  bool registeredAtLogin_ = false;
  std::string digest_;
  std::string connectVia_;
  std::string connectAddress_;
  std::string lastAddress_;
  tLinkCB link_ = 0;
  int16_t state_ = kConnNone;
  int32_t progress_ = -1;
  int16_t method_ = 0;
  bool sealedLogin_ = false;
  uint32_t loginOptions_ = 0;
  std::string authTexts_[3];
  int16_t build_ = 0;
  uint16_t charset_ = 0;
  uint16_t loginFlags_ = 0;
  tReplyData loginReply_ = {};
  int32_t serverVersion_ = 0;
  CQVServObject* objects_ = nullptr;
  int32_t objectCount_ = 0;
  int32_t disposeInIdle_ = 0;
  int32_t disposeAllowed_ = 0;
  std::vector<tQueueEntry> queue_;
  size_t head_ = 0;
  size_t tail_ = 0;
  int16_t lastObjID_ = 0;
  int16_t connectError_ = 0;
  int16_t lastError_ = 0;
  bool disconnecting_ = false;
  bool deleteMe_ = false;
  int32_t pollNesting_ = 0;
  CQVServObject* keyObject_ = nullptr;
  std::function<void()> busy_;
};
