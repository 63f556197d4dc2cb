/*
 * Moves text between character sets by trying a chain of routes and copying bytes unchanged only
 * as a last resort. The public overloads of ZQTranslate prepare lengths, capacities and
 * terminators and meet in the core one, which puts a scratch buffer between overlapping texts and
 * calls TranslateDirect. That asks the dispatcher, which uses the Unicode route, a listed
 * translator, a same-set copy or two sets' Unicode tables, and reports through *routed whether the
 * result counts. ZQInitTranslators has to run before any route exists; the list is filled first
 * and sorted afterwards, because BestCharsetTranslation reads only the sorted array.
 */
#include "base/text/zqtranslate.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/mem/zqmem.h"
#include "base/text/zqjapanese.h"
#include "base/text/zqlineends.h"
#include "base/text/zqmbstring.h"
#include "base/text/zqreschain.h"
#include "base/text/zqtabletrans.h"
#include "base/text/zqunicoderoute.h"
#include "platform/codepage.h"

CUniversalTranslator* gpUniversalTranslator = nullptr;

namespace {

// The multibyte pairs, registered in this order.
constexpr uint16_t kMultibytePairs[][2] = {
    {932, 10001},   {932, 20002},   {932, 20001},   {10001, 932},   {10001, 20002},
    {10001, 20001}, {20001, 932},   {20001, 10001}, {20001, 20002}, {20002, 932},
    {20002, 10001}, {20002, 20001}, {936, 10025},   {936, 20004},   {10025, 936},
    {10025, 20004}, {20004, 936},   {20004, 10025}, {949, 10003},   {949, 20003},
    {10003, 949},   {10003, 20003}, {20003, 10003}, {20003, 949}};

constexpr ResType kSysCharsetType = ZQFourCC("ZQcs");

// Three-way order of the sorted array: destination platform, then same-set translators first,
// then destination id, then source id.
int TranslatorSortCallback(const CCharsetTranslator* a, const CCharsetTranslator* b) {
  // The platform outranks everything else, so a translator to a lower-numbered platform precedes
  // even a same-set translator of a higher one.
  int pa = CharsetPlatform(a->GetDestCharset()), pb = CharsetPlatform(b->GetDestCharset());
  if (pa != pb) return pa < pb ? -1 : 1;
  // Within one platform, same-set translators lead, so BestCharsetTranslation keeps a set as it is
  // before it offers another set of that platform.
  bool sameA = a->GetSrcCharset() == a->GetDestCharset();
  bool sameB = b->GetSrcCharset() == b->GetDestCharset();
  if (sameA != sameB) return sameA ? -1 : 1;
  if (a->GetDestCharset() != b->GetDestCharset())
    return a->GetDestCharset() < b->GetDestCharset() ? -1 : 1;
  // Two translators compare equal only when both ids match; the stable sort then leaves them in
  // list order.
  if (a->GetSrcCharset() != b->GetSrcCharset())
    return a->GetSrcCharset() < b->GetSrcCharset() ? -1 : 1;
  return 0;
}

// The dispatcher arrives through context. The result of each registration is dropped, so one page
// without a translator does not make EnumerateSupportedCharsets fail. The range test comes before
// the cast to 16 bits, since page 66788 would otherwise be cut to 1252.
bool SupportedCharsetCB(uint32_t codePage, void* context) {
  auto* dispatcher = static_cast<CUniversalTranslator*>(context);
  // A code page counts when it is valid and names a Windows font character set; every
  // installed code page has a font of its own set, so no font needs probing.
  if (PlatformIsValidCodePage(codePage) && codePage <= 0xFFFF &&
      ZQCharsetToWinCharset(uint16_t(codePage)) != 1) {
    (void)dispatcher->AddCharsetTranslator(CodepageToZQCharset(codePage));
  }
  return true;
}

// A table that cannot be loaded is skipped and the enumeration goes on; its pair then has no table
// translator and is left to the other routes.
tEnumRezReturnCode EnumTableTranslatorsCB(ResType type, ConstStringPtr /*name*/,
                                          uint16_t /*nameCharset*/, int16_t id, void* user) {
  (void)static_cast<CUniversalTranslator*>(user)->AddTableTranslator(type, id);
  return kEnumRezContinue;
}

// Both ranges exclude their end, so buffers that merely touch do not overlap: 10 bytes at 100 and
// a buffer at 110 give 110 < 110, which is false.
bool Overlaps(const void* a, uint32_t aLength, const void* b, uint32_t bLength) {
  auto pa = reinterpret_cast<uintptr_t>(a), pb = reinterpret_cast<uintptr_t>(b);
  return pa < pb + bLength && pb < pa + aLength;
}

// The core without the overlap handling: the dispatcher, then the fallback.
uint32_t TranslateDirect(const void* src, uint32_t srcLength, uint16_t* srcCharset, void* dst,
                         uint32_t* dstLength, uint16_t* dstCharset, tEOLType eol,
                         uint8_t options, tUnicodeCompositionMode mode) {
  // Kept because the dispatcher overwrites *dstLength even when it ends up not translating, and
  // the fallback below needs the full room.
  const uint32_t capacity = *dstLength;
  bool routed = false;
  uint32_t consumed = 0;
  if (gpUniversalTranslator != nullptr) {
    consumed = gpUniversalTranslator->ZQTranslate(src, srcLength, srcCharset, dst, dstLength,
                                                  dstCharset, eol, options, mode, &routed);
  }
  // A route that translated has the last word, even if it consumed nothing; its *dstLength stands.
  if (routed) return consumed;
  // No route translated. Bytes pass unchanged (with line ends untouched) only where they mean
  // the same on both sides: one set, or text tagged with no set. Between two different sets
  // that would pass text off as translated, so nothing is written.
  const bool sameMeaning = *srcCharset == *dstCharset || *srcCharset == kCharsetNone ||
                           *dstCharset == kCharsetNone;
  // Converting line ends is never done here, so any mode but kEOLUntouched ends with nothing
  // written, even for one set on both sides.
  if (eol == kEOLUntouched && sameMeaning) {
    uint32_t n = srcLength < capacity ? srcLength : capacity;
    if (n > 0 && src != dst) std::memmove(dst, src, n);
    *dstLength = n;
    return n;
  }
  *dstLength = 0;
  return 0;
}

}  // namespace

// ---- CCharsetTranslator ----

int32_t CCharsetTranslator::ICharsetTranslator(uint16_t charset) {
  srcCharset_ = charset;
  dstCharset_ = charset;
  return 0;
}

uint32_t ZQSameSetTranslate(uint16_t srcCharset, uint16_t dstCharset, const unsigned char* src,
                            uint32_t srcLength, unsigned char* dst, uint32_t* dstLength,
                            tEOLType eol) {
  if (src == nullptr || dst == nullptr || dstLength == nullptr) return 0;
  // *dstLength is cleared as well as 0 being answered, so a caller that looks only at the written
  // count sees an empty result and not its own capacity.
  if (srcLength == 0 || *dstLength == 0 || srcCharset != dstCharset) {
    *dstLength = 0;
    return 0;
  }
  if (eol == kEOLUntouched) {
    uint32_t n = srcLength < *dstLength ? srcLength : *dstLength;
    if (src != dst) std::memmove(dst, src, n);
    *dstLength = n;
    return n;
  }
  // The ids are equal at this point, so both modes give the same native line end.
  if (eol == kEOLSource) eol = ZQCharsetEOLType(srcCharset);
  else if (eol == kEOLDestination) eol = ZQCharsetEOLType(dstCharset);
  return ZQConvertLineEnds(src, srcLength, dst, dstLength, eol, 1, false, nullptr);
}

uint32_t CCharsetTranslator::Translate(const unsigned char* src, uint32_t srcLength,
                                       unsigned char* dst, uint32_t* dstLength, tEOLType eol) {
  return ZQSameSetTranslate(srcCharset_, dstCharset_, src, srcLength, dst, dstLength, eol);
}

// ---- CUniversalTranslator ----

CUniversalTranslator::~CUniversalTranslator() {
  DeleteAllTranslators();
  ShutdownUnicodeTranslators();
}

// The list owns the translators and the sorted array only borrows them, so each is deleted once,
// through the list. The link is read before the delete because it lives inside the object.
void CUniversalTranslator::DeleteAllTranslators() {
  CCharsetTranslator* t = head_;
  while (t != nullptr) {
    CCharsetTranslator* next = t->next;
    delete t;
    t = next;
  }
  head_ = tail_ = nullptr;
  count_ = 0;
  ZQDisposePtr(&sorted_);
}

// Adds to the list and count_ only. The sorted array is not extended, so SortTranslators must run
// again after an addition and before the next BestCharsetTranslation, which walks count_ entries
// of it.
void CUniversalTranslator::Append(CCharsetTranslator* translator) {
  translator->next = nullptr;
  if (tail_ == nullptr) head_ = translator;
  else tail_->next = translator;
  tail_ = translator;
  ++count_;
}

// A multibyte set gets a translator of its own class, since plain byte handling does not know
// character boundaries. When that one cannot be initialised it is deleted and nothing is put in
// its place.
int32_t CUniversalTranslator::AddCharsetTranslator(uint16_t charset) {
  CCharsetTranslator* t = nullptr;
  if (IsMultiByte(charset) && !IsUnicode(charset)) {
    auto* mb = new (std::nothrow) CMultiByteTranslator;
    if (mb != nullptr && mb->IMultiByteTranslator(charset, charset) != 0) {
      delete mb;
      mb = nullptr;
    }
    t = mb;
  } else {
    t = new (std::nothrow) CCharsetTranslator;
    if (t != nullptr) (void)t->ICharsetTranslator(charset);
  }
  if (t == nullptr) return -1;
  Append(t);
  return 0;
}

int32_t CUniversalTranslator::AddTableTranslator(ResType type, int16_t id) {
  auto* t = new (std::nothrow) CTableTranslator;
  if (t == nullptr) return -1;
  if (t->ITableTranslator(type, id) != 0) {
    delete t;
    return -1;
  }
  // The table goes behind the first translator that starts from its destination set, so the code
  // pages must be registered before the tables for this to find a neighbour.
  for (CCharsetTranslator* p = head_; p != nullptr; p = p->next) {
    if (p->GetSrcCharset() == t->GetDestCharset()) {
      t->next = p->next;
      p->next = t;
      // When the neighbour was the last entry, the new translator becomes the tail; otherwise the
      // next Append would cut it off the list.
      if (tail_ == p) tail_ = t;
      ++count_;
      return 0;
    }
  }
  Append(t);
  return 0;
}

int32_t CUniversalTranslator::AddMultibyteTranslator(uint16_t srcCharset, uint16_t dstCharset) {
  auto* t = new (std::nothrow) CMultiByteTranslator;
  if (t == nullptr) return -1;
  if (t->IMultiByteTranslator(srcCharset, dstCharset) != 0) {
    delete t;
    return -1;
  }
  Append(t);
  return 0;
}

int32_t CUniversalTranslator::EnumerateSupportedCharsets() {
  return PlatformEnumCodePages(SupportedCharsetCB, this) ? 0 : -1;
}

// A pair that cannot be made is passed over, so the answer is 0 whatever was registered.
int32_t CUniversalTranslator::EnumerateMultibyteCharsets() {
  for (const auto& pair : kMultibytePairs) (void)AddMultibyteTranslator(pair[0], pair[1]);
  return 0;
}

// Takes a snapshot of the list. Later reordering of the list does not disturb it, because the
// array holds pointers to the same translators in its own order.
int32_t CUniversalTranslator::SortTranslators() {
  ZQDisposePtr(&sorted_);
  if (count_ == 0) return 0;
  sorted_ = static_cast<CCharsetTranslator**>(
      ZQNewPtr(uint32_t(sizeof(CCharsetTranslator*)) * uint32_t(count_)));
  // An empty list has already answered 0 above, so -1 here means only that memory ran out.
  if (sorted_ == nullptr) return -1;
  int32_t i = 0;
  for (CCharsetTranslator* p = head_; p != nullptr; p = p->next) sorted_[i++] = p;
  std::stable_sort(sorted_, sorted_ + count_,
                   [](const CCharsetTranslator* a, const CCharsetTranslator* b) {
                     return TranslatorSortCallback(a, b) < 0;
                   });
  return 0;
}

// The order matters: old translators go first so that a second call does not double them, code
// pages come before the tables placed next to them, and sorting waits until the list is complete.
// Missing tables are no error. After -1 the object may be partly filled, and ZQInitTranslators
// deletes it.
int32_t CUniversalTranslator::IUniversalTranslator() {
  DeleteAllTranslators();
  if (EnumerateSupportedCharsets() != 0) return -1;
  (void)ZQEnumResources(kCharsetTableType, EnumTableTranslatorsCB, this);
  if (EnumerateMultibyteCharsets() != 0) return -1;
  if (count_ > 0 && SortTranslators() != 0) return -1;
  return InitializeUnicodeTranslators() == 0 ? 0 : -1;
}

// The first match in sorted order wins. If set A has a same-set translator on platform 2 and a
// table to set B on platform 1, the answer for A is B.
uint16_t CUniversalTranslator::BestCharsetTranslation(uint16_t charset) const {
  if (sorted_ == nullptr) return charset;
  for (int32_t i = 0; i < count_; ++i)
    if (sorted_[i]->GetSrcCharset() == charset) return sorted_[i]->GetDestCharset();
  return charset;
}

uint32_t CUniversalTranslator::TranslateUnicode(const void* src, uint32_t srcLength,
                                                uint16_t* srcCharset, void* dst,
                                                uint32_t* dstLength, uint16_t* dstCharset,
                                                tEOLType eol, uint8_t options,
                                                tUnicodeCompositionMode mode) {
  // The route counts in signed 32 bits, so a longer source is offered only up to INT32_MAX bytes
  // and the caller feeds the rest again. The route replaces length with the bytes it consumed.
  int32_t length = srcLength > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(srcLength);
  uint32_t written;
  const bool srcUnicode = IsUnicode(*srcCharset), dstUnicode = IsUnicode(*dstCharset);
  if (srcUnicode && dstUnicode) {
    written = ZQUnicodeToUnicode(src, &length, srcCharset, dst, *dstLength, *dstCharset, mode,
                                 options);
  } else if (dstUnicode) {
    written = ZQCharsetToUnicode(src, &length, *srcCharset, dst, *dstLength, *dstCharset, mode,
                                 options);
  } else {
    written = ZQUnicodeToCharset(src, &length, srcCharset, dst, *dstLength, dstCharset, mode,
                                 options);
  }
  // Limits the count to the room given, since the line-end step below works on that many bytes of
  // dst.
  if (written > *dstLength) written = *dstLength;
  *dstLength = written;
  // Resolved only after the route has run, because it may have rewritten an id, for example after
  // finding a byte-order mark.
  if (eol == kEOLSource) eol = ZQCharsetEOLType(*srcCharset);
  else if (eol == kEOLDestination) eol = ZQCharsetEOLType(*dstCharset);
  if ((eol == kEOLCR || eol == kEOLLF) && written > 0) {
    // The route writes CR LF for every line end; shorten them in place, unit by unit.
    int unit = 1;
    // Line ends have to be matched in whole code units; comparing single bytes in UTF-16 could
    // take half of another character for a CR or LF.
    if (*dstCharset == kCharsetUTF16LE || *dstCharset == kCharsetUTF16BE) unit = 2;
    if (*dstCharset == kCharsetUTF32LE || *dstCharset == kCharsetUTF32BE) unit = 4;
    bool bigEndian = *dstCharset == kCharsetUTF16BE || *dstCharset == kCharsetUTF32BE;
    auto* out = static_cast<uint8_t*>(dst);
    uint32_t shortened = written;
    // Source and destination are the same buffer, which works because this conversion only
    // shortens. In UTF-16, "a", CR, LF, "b" takes 8 bytes and becomes 6 with a single LF.
    uint32_t converted = ZQConvertLineEnds(out, written, out, &shortened, eol, unit, bigEndian,
                                           nullptr);
    // A trailing partial unit is kept as the route wrote it.
    if (converted < written) {
      // With 9 bytes of UTF-16 the converter handles 8, and the ninth is moved down to follow the
      // shortened text.
      std::memmove(out + shortened, out + converted, written - converted);
      shortened += written - converted;
    }
    *dstLength = shortened;
  }
  // Counts source bytes, so the shortening of the output does not change it.
  return length < 0 ? 0 : uint32_t(length);
}

uint32_t CUniversalTranslator::ZQTranslate(const void* src, uint32_t srcLength,
                                           uint16_t* srcCharset, void* dst, uint32_t* dstLength,
                                           uint16_t* dstCharset, tEOLType eol, uint8_t options,
                                           tUnicodeCompositionMode mode, bool* routed) {
  *routed = false;
  // Held for the whole call, since the search walks the links and the translator it finds is used
  // until the end.
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  if (IsUnicode(*srcCharset) || IsUnicode(*dstCharset)) {
    // Consuming nothing counts as not routed, so TranslateDirect may still copy when both ids are
    // the same.
    uint32_t consumed = TranslateUnicode(src, srcLength, srcCharset, dst, dstLength, dstCharset,
                                         eol, options, mode);
    *routed = consumed != 0;
    return consumed;
  }
  const auto* in = static_cast<const unsigned char*>(src);
  auto* out = static_cast<unsigned char*>(dst);
  CCharsetTranslator* previous = nullptr;
  for (CCharsetTranslator* t = head_; t != nullptr; previous = t, t = t->next) {
    if (t->GetSrcCharset() != *srcCharset || t->GetDestCharset() != *dstCharset) continue;
    uint32_t consumed = t->Translate(in, srcLength, out, dstLength, eol);
    if (previous != nullptr) {
      // Move to front: the pairs in current use are found first.
      previous->next = t->next;
      if (tail_ == t) tail_ = previous;
      t->next = head_;
      head_ = t;
    }
    *routed = t->Converts();
    // A registered pair ends the search even when Converts() is false. The Unicode tables are then
    // not tried, and the caller ignores this count and applies its fallback.
    return consumed;
  }
  // No translator is registered for this set, so a temporary one on the stack does the work; it
  // never enters the list.
  if (*srcCharset == *dstCharset) {
    CCharsetTranslator same;
    (void)same.ICharsetTranslator(*srcCharset);
    *routed = true;
    return same.Translate(in, srcLength, out, dstLength, eol);
  }
  // Id 0 and kCharsetNone are kept away from the Unicode tables. With kCharsetNone on one side the
  // fallback can still copy the bytes.
  if (*srcCharset != 0 && *srcCharset != kCharsetNone && *dstCharset != 0 &&
      *dstCharset != kCharsetNone) {
    return TranslateThroughUnicode(src, srcLength, srcCharset, dst, dstLength, dstCharset, eol,
                                   options, routed);
  }
  // *dstLength still holds the capacity here; TranslateDirect replaces it because *routed is
  // false.
  return 0;
}

uint32_t CUniversalTranslator::TranslateThroughUnicode(const void* src, uint32_t srcLength,
                                                       uint16_t* srcCharset, void* dst,
                                                       uint32_t* dstLength, uint16_t* dstCharset,
                                                       tEOLType eol, uint8_t options,
                                                       bool* routed) {
  int32_t length = srcLength > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(srcLength);
  if (eol == kEOLSource) eol = ZQCharsetEOLType(*srcCharset);
  else if (eol == kEOLDestination) eol = ZQCharsetEOLType(*dstCharset);
  // No line-end conversion is wanted, so the text goes straight into dst with its full capacity.
  if (eol != kEOLCR && eol != kEOLLF && eol != kEOLCRLF) {
    uint32_t written = ZQCharsetToCharset(src, &length, *srcCharset, dst, *dstLength, dstCharset);
    if (written == 0) return 0;
    *dstLength = written;
    *routed = true;
    return length < 0 ? 0 : uint32_t(length);
  }
  // The route passes line ends as characters: translate into scratch of half the room, then
  // convert the line ends into the destination. The conversion at most doubles the text, so it
  // always fits whole and the source count stays exact. CR and LF are single bytes 0x0D and 0x0A
  // in every set that has a table, and never occur inside a multibyte character.
  const uint32_t half = *dstLength / 2;
  // A room of one byte cannot take a CR LF, so nothing is translated.
  if (half == 0) return 0;
  constexpr uint32_t kLocalScratch = 1024;
  uint8_t local[kLocalScratch];
  uint8_t* scratch = local;
  if (half > kLocalScratch) {
    scratch = static_cast<uint8_t*>(ZQNewPtr(half));
    // *routed stays false, so running out of memory ends as an untranslated text with nothing
    // written.
    if (scratch == nullptr) return 0;
  }
  uint32_t written = ZQCharsetToCharset(src, &length, *srcCharset, scratch, half, dstCharset);
  const auto* in = static_cast<const uint8_t*>(src);
  // A CR that ends the piece may begin a CR LF whose LF comes with the rest: leave it for then.
  if (written > 1 && scratch[written - 1] == 0x0D && length > 0 && in[length - 1] == 0x0D &&
      (uint32_t(length) < srcLength || (options & kTranslateComplete) == 0)) {
    // Both counts drop together so that the CR is read again with the next piece: "ab" and CR give
    // 2 written and 2 consumed. A CR standing alone is not held back (written > 1), as a caller
    // feeding pieces would otherwise never get past it.
    --written;
    --length;
  }
  uint32_t consumed = 0;
  if (written != 0) {
    // The conversion gets the full room, not the half used for scratch, since this is where the
    // text can grow.
    uint32_t out = *dstLength;
    (void)ZQConvertLineEnds(scratch, written, static_cast<uint8_t*>(dst), &out, eol, 1, false,
                            nullptr);
    *dstLength = out;
    *routed = true;
    consumed = length < 0 ? 0 : uint32_t(length);
  }
  if (scratch != local) ZQDisposPtr(scratch);
  return consumed;
}

uint16_t CUniversalTranslator::GetCurrentCharset() const {
  return CodepageToZQCharset(PlatformAnsiCodePage());
}

uint16_t CUniversalTranslator::GetSystemCharset() const {
  return CodepageToZQCharset(PlatformAnsiCodePage());
}

// ---- Start and end ----

void ZQInitTranslators() {
  // The old dispatcher goes first because its destructor also shuts down the Unicode tables, which
  // would otherwise hit those loaded for the new one.
  ZQDestroyTranslators();
  auto* dispatcher = new (std::nothrow) CUniversalTranslator;
  if (dispatcher == nullptr) return;
  if (dispatcher->IUniversalTranslator() != 0) {
    delete dispatcher;
    return;
  }
  // Published only when complete, and before the resource is read, since BestCharsetTranslation
  // below goes through this pointer.
  gpUniversalTranslator = dispatcher;
  ZQHandle h = ZQGetResource(kSysCharsetType, 0);
  if (h == 0) return;
  // Two bytes are read below, so a shorter resource is released without touching gSysCharset.
  if (ZQGetHandleSize(h) >= 2) {
    const auto* data = static_cast<const uint8_t*>(ZQLock(h, nullptr));
    if (data != nullptr) {
      // The high byte comes first on every machine: 0x04 0xE4 gives 1252.
      uint16_t charset = uint16_t((data[0] << 8) | data[1]);
      ZQUnLock(h, 0);
      if (charset != kCharsetNone) gSysCharset = BestCharsetTranslation(charset);
    }
  }
  ZQReleaseResource(&h);
}

void ZQDestroyTranslators() {
  delete gpUniversalTranslator;
  gpUniversalTranslator = nullptr;
}

uint16_t BestCharsetTranslation(uint16_t charset) {
  return gpUniversalTranslator != nullptr ? gpUniversalTranslator->BestCharsetTranslation(charset)
                                          : charset;
}

// ---- ZQTranslate ----

uint32_t ZQTranslate(const void* src, uint32_t srcLength, uint16_t* srcCharset, void* dst,
                     uint32_t* dstLength, uint16_t* dstCharset, tEOLType eol, uint8_t options,
                     tUnicodeCompositionMode mode) {
  if (dstLength == nullptr) return 0;
  if (src == nullptr || dst == nullptr || srcCharset == nullptr || dstCharset == nullptr) {
    *dstLength = 0;
    return 0;
  }
  const uint32_t capacity = *dstLength;
  // A copy within one buffer is safe as it is; every other translation of overlapping buffers
  // writes to scratch first, since output can run ahead of the unread source.
  const bool copyInPlace = src == dst && *srcCharset == *dstCharset &&
                           !IsUnicode(*srcCharset) && eol == kEOLUntouched;
  // The whole capacity is compared, as the written length is not yet known. Unicode does not count
  // as a plain copy, because its route may drop or add a byte-order mark or change the
  // composition.
  if (copyInPlace || !Overlaps(src, srcLength, dst, capacity))
    return TranslateDirect(src, srcLength, srcCharset, dst, dstLength, dstCharset, eol, options,
                           mode);
  constexpr uint32_t kLocalScratch = 1024;
  uint8_t local[kLocalScratch];
  uint8_t* scratch = local;
  if (capacity > kLocalScratch) {
    scratch = static_cast<uint8_t*>(ZQNewPtr(capacity));
    // Without scratch the text is given up with nothing written, so the source stays intact.
    if (scratch == nullptr) {
      *dstLength = 0;
      return 0;
    }
  }
  uint32_t consumed = TranslateDirect(src, srcLength, srcCharset, scratch, dstLength, dstCharset,
                                      eol, options, mode);
  // Only now is dst touched, when the source is no longer needed; bytes beyond the written count
  // keep their old values.
  std::memmove(dst, scratch, *dstLength);
  if (scratch != local) ZQDisposPtr(scratch);
  return consumed;
}

uint16_t ZQTranslate(const void* src, uint16_t srcLength, uint16_t srcCharset, void* dst,
                     uint16_t* dstLength, uint16_t dstCharset, tEOLType eol) {
  if (dstLength == nullptr) return 0;
  // The core works with 32-bit lengths and changeable ids, so copies are passed. Both counts stay
  // within the 16-bit values given, so narrowing them loses nothing; an id the core rewrites is
  // not reported back.
  uint32_t written = *dstLength;
  uint16_t s = srcCharset, d = dstCharset;
  uint32_t consumed = ZQTranslate(src, srcLength, &s, dst, &written, &d, eol,
                                  kTranslateDetectBOM | kTranslateComplete, kUnicodeNone);
  *dstLength = uint16_t(written);
  return uint16_t(consumed);
}

uint16_t ZQTranslate(StringPtr text, uint16_t srcCharset, uint16_t dstCharset) {
  if (text == nullptr) return 0;
  uint16_t capacity = text[0];
  // The text is its own destination, so a change of set goes through the core's scratch buffer; at
  // most 255 bytes fit its local block without an allocation.
  return ZQTranslate(text + 1, uint16_t(text[0]), srcCharset, text + 1, &capacity, dstCharset,
                     kEOLUntouched);
}

uint8_t ZQTranslate(StringPtr dst, uint16_t dstCharset, uint16_t dstCapacity, ConstStringPtr src,
                    uint16_t srcCharset) {
  if (dst == nullptr || src == nullptr) return 0;
  // The written count goes into a length byte: never more than 255.
  uint16_t written = dstCapacity < 255 ? dstCapacity : 255;
  uint16_t consumed = ZQTranslate(src + 1, uint16_t(src[0]), srcCharset, dst + 1, &written,
                                  dstCharset, kEOLUntouched);
  // Written last, so src[0] has already been read even when both strings are the same one.
  dst[0] = uint8_t(written);
  return uint8_t(consumed);
}

uint32_t ZQTranslate(const char* src, uint16_t srcCharset, char* dst, uint32_t dstSize,
                     uint16_t dstCharset, tEOLType eol) {
  if (src == nullptr || dst == nullptr) return 0;
  const uint32_t terminator = uint32_t(mb_null_len(dstCharset));
  // Checked before the subtraction below, which would wrap to a huge capacity if dst were smaller
  // than the terminator.
  if (dstSize < terminator) return 0;
  uint32_t written = dstSize - terminator;
  uint16_t s = srcCharset, d = dstCharset;
  (void)ZQTranslate(src, mb_strlen(src, srcCharset), &s, dst, &written, &d, eol,
                    kTranslateComplete, kUnicodeNone);
  // When nothing was translated, written is 0 and this leaves an empty string. The terminator
  // always fits, since its width was taken off the capacity: a dstSize of 10 with a two-byte
  // terminator leaves 8 for text.
  std::memset(dst + written, 0, terminator);
  return written;
}

uint32_t ZQTranslate(char* text, uint16_t srcCharset, uint16_t dstCharset) {
  if (text == nullptr) return 0;
  // Worked out in 64 signed bits because it can fall below zero: an empty text with a one-byte
  // terminator going to a set with a two-byte one gives 0 + 1 - 2 = -1, and the test below then
  // answers 0.
  int64_t length = int64_t(mb_strlen(text, srcCharset)) + mb_null_len(srcCharset) -
                   mb_null_len(dstCharset);
  if (length <= 0) return 0;
  uint32_t written = uint32_t(length);
  uint16_t s = srcCharset, d = dstCharset;
  return ZQTranslate(text, uint32_t(length), &s, text, &written, &d, kEOLUntouched,
                     kTranslateComplete, kUnicodeNone);
}
