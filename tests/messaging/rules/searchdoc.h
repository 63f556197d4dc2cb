// Documents for the item-search tests: a document file's bytes built part by part from the
// layout of the document format (header counts and sizes, parts in their file order), and the
// search's view of such bytes.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/mem/zqbyteorder.h"
#include "messaging/rules/itemsearch.h"
#include "store/record/document.h"
#include "store/record/objtypes.h"
#include "store/record/storeerrors.h"

namespace searchdoc {

using Bytes = std::vector<uint8_t>;

// A document file read from bytes: a part lies where the header's counts and sizes put it, and a
// read past the bytes fails as a short file does.
class FileDoc : public tSearchDoc {
 public:
  FileDoc(uint16_t type, Bytes file, uint16_t charset)
      : type_(type), file_(std::move(file)), charset_(charset) {
    hasHeader_ = ObjHasProp(type_, kPropDocument) && file_.size() >= kDocHeaderSize;
    if (hasHeader_) std::memcpy(header_.bytes, file_.data(), kDocHeaderSize);
  }
  uint16_t ObjType() const override { return type_; }
  const tDocHeader* Header() const override { return hasHeader_ ? &header_ : nullptr; }
  uint16_t Charset() const override { return charset_; }
  int64_t PartLength(int16_t part) const override {
    if (hasHeader_) return DocPartLength(header_, part);
    return part == kPartBody ? int64_t(file_.size()) : 0;
  }
  int ReadPart(int16_t part, int64_t offset, int32_t length, void* out) override {
    ++reads;
    int64_t at = offset;
    if (hasHeader_) {
      const int64_t start = DocOffset(header_, part, 1);
      if (start < 0) return kStoreDamaged;
      at += start;
    }
    if (offset < 0 || length < 0 || at + length > int64_t(file_.size())) return kStoreEndOfData;
    std::memcpy(out, file_.data() + at, size_t(length));
    return 0;
  }
  uint32_t SenderID() const override { return hasHeader_ ? ZQGetLE32(header_.From() + 40) : 0; }

  int reads = 0;

 private:
  uint16_t type_;
  Bytes file_;
  uint16_t charset_;
  bool hasHeader_ = false;
  tDocHeader header_;
};

// A length-prefixed text.
inline Bytes P(const std::string& text) {
  Bytes out(1, uint8_t(text.size()));
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

// A name record of the header's size (122): display name, client ID, extended-name number.
inline Bytes NameRecord(const std::string& name, uint32_t clientID, uint16_t extended = 0) {
  Bytes out(kNameRecordSize, 0);
  out[0] = uint8_t(name.size());
  std::memcpy(out.data() + 1, name.data(), name.size());
  ZQPutLE32(out.data() + 40, clientID);
  ZQPutLE16(out.data() + 52, extended);
  return out;
}

inline Bytes ExtendedName(const std::string& address) {
  Bytes out(kExtNameSize, 0);
  out[0] = uint8_t(address.size());
  std::memcpy(out.data() + 1, address.data(), address.size());
  return out;
}

inline Bytes Attachment(const std::string& name, const char type[4], const char creator[4]) {
  Bytes out(kAttachmentSize, 0);
  out[24] = uint8_t(name.size());
  std::memcpy(out.data() + 25, name.data(), name.size());
  std::memcpy(out.data() + 186, type, 4);
  std::memcpy(out.data() + 190, creator, 4);
  return out;
}

inline Bytes History(uint16_t action, const std::string& user, uint32_t clientID) {
  Bytes out(kHistorySize, 0);
  ZQPutLE16(out.data(), action);
  out[6] = uint8_t(user.size());
  std::memcpy(out.data() + 7, user.data(), user.size());
  ZQPutLE32(out.data() + 30, clientID);
  return out;
}

// A short-form field record: field ID, value length (type word included), type, data.
inline Bytes FormRecord(uint16_t field, uint16_t type, const Bytes& data) {
  Bytes out(6);
  ZQPutBE16(out.data(), field);
  ZQPutBE16(out.data() + 2, uint16_t(data.size() + 2));
  ZQPutBE16(out.data() + 4, type);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}
inline Bytes Short(int16_t v) {
  Bytes out(2);
  ZQPutBE16(out.data(), uint16_t(v));
  return out;
}
inline Bytes Long(int32_t v) {
  Bytes out(4);
  ZQPutBE32(out.data(), uint32_t(v));
  return out;
}

// Builds a document's file: the header's counts and sizes set from the parts, the parts placed
// at their offsets.
struct DocBuilder {
  std::string subject;
  Bytes from;  // name record of the sender (58 bytes used)
  std::vector<Bytes> to, cc, extended, attachments, history;
  Bytes body, form;
  uint16_t charset = 0;

  Bytes Build() const {
    tDocHeader header;
    std::memset(header.bytes, 0, sizeof header.bytes);
    header.SetNameRecSizeField(int16_t(kNameRecordSize));
    header.SetCharset(charset);
    const Bytes s = P(subject);
    header.SetSubject(s.data());
    if (!from.empty()) std::memcpy(header.bytes + 10, from.data(), kClassicNameSize);
    header.SetU16(214, uint16_t(to.size()));
    header.SetU16(216, uint16_t(cc.size()));
    header.SetU16(258, uint16_t(extended.size()));
    header.SetU32(220, uint32_t(body.size()));
    header.SetU16(224, uint16_t(attachments.size()));
    header.SetU32(230, uint32_t(form.size()));
    header.SetU16(226, uint16_t(history.size()));
    Bytes file(kDocHeaderSize + size_t(DocVarSize(header)), 0);
    std::memcpy(file.data(), header.bytes, kDocHeaderSize);
    auto put = [&](int16_t part, const std::vector<Bytes>& records) {
      size_t at = size_t(DocOffset(header, part, 1));
      for (const Bytes& r : records) {
        if (r.empty()) continue;
        std::memcpy(file.data() + at, r.data(), r.size());
        at += r.size();
      }
    };
    put(kPartTo, to);
    put(kPartCc, cc);
    put(kPartX, extended);
    put(kPartBody, {body});
    put(kPartAtt, attachments);
    put(kPartForm, {form});
    put(kPartHis, history);
    return file;
  }
};

}  // namespace searchdoc
