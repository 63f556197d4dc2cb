// Request objects and the client's proxies of server objects.
//
// A request object (CQVSendReply) sends requests through its connection and receives the
// replies the connection matches to them; it is reference-counted: the connection's list holds
// one reference and every queued request one more, and the object deletes itself when the last
// goes. A server object (CQVServObject) stands for one object opened on the server: it takes
// its object id from the open reply (RequestMatch), receives the object's contents as object
// data (records reassembled, form fields converted, names and users made into list rows), sends
// field values back, and is closed on the server when it goes. Deletion can be deferred to the
// connection's idle pass (SafeDisposeMe, TimedDisposeMe).
//
// Threads: the one thread that drives the connection; nothing is locked.
#pragma once

#include <cstdint>
#include <string>

#include "client/list/mlitem.h"
#include "client/request/copyrec.h"
#include "protocol/qvprecord.h"

class CQVConnObject;
class CMessageListData;
class CSchema;

class CRefCount {
 public:
  CRefCount() = default;
  virtual ~CRefCount() = default;
  CRefCount(const CRefCount&) = delete;
  CRefCount& operator=(const CRefCount&) = delete;
  virtual void AddRef() { ++refs_; }
  // Drops a reference; the object deletes itself when the count falls from 1 to 0.
  virtual void ReleaseRef();
  int32_t RefCount() const { return refs_; }

 private:
  int32_t refs_ = 0;
};

class CQVSendReply : public CRefCount {
 public:
  explicit CQVSendReply(CQVConnObject* conn) : conn_(conn) {}
  ~CQVSendReply() override;

  virtual void HandleReply(int16_t code, tReplyData* reply) { (void)code, (void)reply; }
  // Reports the reply's result.
  virtual void RequestFail(int16_t code, tReplyData* reply);
  // Hands the codes and the text (at most 255 characters) to the report routine.
  virtual void ReportAnError(int16_t secondCode, int16_t error, const char* text);

  // Sends the request through the connection, which queues it expecting code or one of the
  // alternates (non-zero): 0, or the error also given to RequestFail.
  int16_t SendRequest(int16_t code, const tReqData& record, int16_t alt1 = 0, int16_t alt2 = 0);
  int16_t SendObjOpen(int16_t containerID, int16_t index, int16_t options);
  int16_t SendObjOpenSpecial(const uint8_t record[116]);
  int16_t SendNameValidate(const uint8_t record[211]);
  // 1 when a reply for this object arrived within ticks (1/60 s), else 0.
  int WaitForReply(uint32_t ticks);
  CQVConnObject* GetCQVConnObj() const { return conn_; }
  int32_t Pending() const { return pending_; }
  // The routine run while waiting (the owner's idle loop); null runs none.
  void SetIdleRoutine(void (*idle)(void*), void* data) { idle_ = idle, idleData_ = data; }

 protected:
  friend class CQVConnObject;
  CQVConnObject* conn_;
  int32_t pending_ = 0;
  int16_t validationKind_ = 0;
  void (*idle_)(void*) = nullptr;
  void* idleData_ = nullptr;
};

// The value types of form-field values.
constexpr int16_t kFieldText = 0;
constexpr int16_t kFieldBytes = 122;

class CQVServObject : public CQVSendReply {
 public:
  explicit CQVServObject(CQVConnObject* conn);
  ~CQVServObject() override;

  void HandleReply(int16_t code, tReplyData* reply) override;
  virtual void UserEvent(CQVServObject* object, int32_t value, void* data) {
    (void)object, (void)value, (void)data;
  }
  virtual void HandleObjData(const tReplyData& record);
  virtual void HandleFieldData(int16_t fieldID, int32_t index, const uint8_t* value,
                               int32_t length, bool last, int16_t type) {
    (void)fieldID, (void)index, (void)value, (void)length, (void)last, (void)type;
  }
  virtual void HandleListData(int16_t fieldID, int32_t index, const uint8_t* value,
                              int32_t length, bool last, int16_t type) {
    (void)fieldID, (void)index, (void)value, (void)length, (void)last, (void)type;
  }
  virtual void HandleQVName(const tMLItem& item, bool replaced) { (void)item, (void)replaced; }
  virtual int16_t SendObjCreate(int16_t objectType, int16_t word26, int16_t word28,
                                const char* name, int16_t options, int16_t v, int16_t h,
                                const uint8_t window[10], int16_t word46, int16_t word48);
  // Takes the object's identity from an open-type reply: the reply's result, or 1212 for a code
  // it does not know whose result is 0.
  virtual int16_t RequestMatch(int16_t code, tReplyData* reply, CQVSendReply* request);
  virtual void HandleRequest(int16_t code, tReqData* request) { (void)code, (void)request; }
  // Sends length bytes as inserts (code 10) from position: the bytes put into requests.
  virtual int32_t SendBufferToServer(const uint8_t* data, int32_t length, int32_t position,
                                     int16_t fieldID, int16_t index, bool translate);
  // Sends one field value (update request 9, and inserts for what does not fit): 0, 1213 for a
  // value too long for an old server, -1 for a type that cannot be sent, 1027 without a link.
  virtual int16_t SendFieldDataToServer(int16_t fieldID, int16_t index, const void* data,
                                        int32_t length, int16_t type);
  virtual void Select() {}
  virtual void FlushToServer(int32_t reason) { (void)reason; }
  virtual void OpenedBy(int16_t containerID, int16_t index) { (void)containerID, (void)index; }
  virtual void DriveUpload() {}
  virtual void AbortXfr() {}
  virtual bool IsUploader() { return false; }

  // Closes the object on the server (only while logged in) and forgets its id.
  void CloseObjectOnServer();
  // Leaves the connection: out of its list, closed on the server, no more connection.
  void ForgetMe();
  int16_t SendObjCloseRequest(int16_t objID, uint8_t option);
  int16_t SendQVP(int16_t code, const void* record, bool reply = false);
  int16_t AbortFilling();
  int16_t ResumeFilling(int16_t word1, int32_t long1, int16_t word2, int32_t long2);
  void Reset();

  // Deferred deletion by the connection's idle pass.
  void SafeDisposeMe();
  void TimedDisposeMe(uint32_t seconds);
  void TurnOffTimedDisposeMe();
  bool DeleteMeInIdle() const;
  bool GetIdleDelete() const { return idleDelete_; }
  uint32_t GetDeleteTime() const { return deleteTime_; }

  CSchema* GetOrCreateSchema();
  CMessageListData* ListData() const { return list_; }
  void ClearNames();

  int16_t ObjID() const { return objID_; }
  int16_t ObjType() const { return objType_; }
  uint32_t AccessRights() const { return access_; }
  uint16_t ObjectCharset() const { return objCharset_; }
  const tMLItem& OwnItem() const { return ownItem_; }
  void SetTranslate(bool on) { translate_ = on; }

  CQVServObject* next = nullptr;  // the connection's list
  CQVServObject* prev = nullptr;
  CQVServObject* child = nullptr;
  CQVServObject* parent = nullptr;
  uint8_t closeOption = 0;

 protected:
  friend class CQVConnObject;
  void UnPackFieldData(const uint8_t* value, int16_t fieldID, int32_t index, int32_t length,
                       bool last, bool list);
  // The name-list row counters, in the order of the groups (3/34, 4/29, 5/30, 14/19, text
  // rows, users and directory names).
  enum { kGroupEnvelope, kGroup4, kGroup5, kGroup14, kGroupText, kGroupUsers, kGroups };
  // The figures of an open reply whose 36-byte body starts at `at`.
  void TakeOpenReply(const tReplyData& reply, int32_t at, int32_t version);
  int32_t CurrentRow() const;
  CMessageListData* List(int32_t room);
  void InsertName(tMLItem* item, int32_t row, int16_t kind);
  void NameValidationRecord(const tReplyData& reply, bool clear);

  int16_t objID_ = -1;
  int16_t objType_ = -1;
  uint32_t access_ = 0;
  tMLItem ownItem_;
  uint8_t envelope_[40] = {};
  CMessageListData* list_ = nullptr;
  CSchema* schema_ = nullptr;
  CCopyRec copyRec_;
  bool translate_ = true;
  uint16_t objCharset_ = 0;
  uint16_t sysCharset_ = 0;
  int32_t counters_[kGroups] = {};
  bool idleDelete_ = false;
  uint32_t deleteTime_ = 0;
  int16_t closingID_ = -1;
  bool detached_ = false;
};
