// Text translation between character sets: the one entry point ZQTranslate and the dispatcher
// behind it.
//
// The dispatcher (one CUniversalTranslator, gpUniversalTranslator, made by ZQInitTranslators at
// start-up and freed by ZQDestroyTranslators at the end) keeps a singly linked list of
// registered translators: a same-set translator for each installed code page, one table
// translator per "CHST" resource (zqtabletrans.h) and the Japanese, Chinese and Korean multibyte
// translators (zqjapanese.h). A translation takes the first translator of the exact pair and
// moves it to the front of the list, so the pairs in current use are found first. Anything that
// involves a Unicode form, and a pair of sets with no translator, goes through the Unicode route
// (zqunicoderoute.h).
//
// Every translation answers the number of source bytes it consumed and never writes a partial
// character, so a long text is translated in pieces by feeding the unconsumed rest again.
// Characters without a mapping become "?" or a look-alike in the table translators and 0x1A on
// the Unicode route. Same-set and table translations make no allocations (beyond a scratch block
// for overlapping buffers of more than 1 KB, see the core below).
//
// Single task thread: every translation reorders the list, so two threads must never translate
// at the same time.
#pragma once

#include <cstdint>
#include <mutex>

#include "base/mem/zqtypes.h"
#include "base/text/zqcharset.h"
#include "base/text/zqrestypes.h"

// Options of the core ZQTranslate (may be combined).
constexpr uint8_t kTranslateDetectBOM = 1;  // a byte-order mark at the start of Unicode input
                                            // is skipped and its form written to *srcCharset
constexpr uint8_t kTranslateComplete = 2;   // the source is complete: a CR at its very end is a
                                            // line end by itself
constexpr uint8_t kTranslateWriteBOM = 4;   // Unicode output starts with a byte-order mark

// The base of every registered translator; on its own the same-set translator. Both ids start as
// 20000 (no set).
class CCharsetTranslator {
 public:
  CCharsetTranslator() = default;
  virtual ~CCharsetTranslator() = default;
  CCharsetTranslator(const CCharsetTranslator&) = delete;
  CCharsetTranslator& operator=(const CCharsetTranslator&) = delete;

  // Makes this a same-set translator of charset; answers 0.
  int32_t ICharsetTranslator(uint16_t charset);
  uint16_t GetSrcCharset() const { return srcCharset_; }
  uint16_t GetDestCharset() const { return dstCharset_; }

  // Translates srcLength bytes into dst, whose capacity is *dstLength; stores the bytes written
  // in *dstLength and answers the bytes consumed. The same-set translation: 0 (nothing written)
  // for null pointers, a zero length or capacity, or different ids; mode 5 copies
  // min(length, capacity) bytes (src and dst may be the same buffer); modes 0 and 1 become the
  // native line end of the destination or source set, and the line ends are then converted as
  // zqlineends.h states (mode 6 is not a same-set mode: its line ends are dropped).
  virtual uint32_t Translate(const unsigned char* src, uint32_t srcLength, unsigned char* dst,
                             uint32_t* dstLength, tEOLType eol);

  // False for a registered pair that has no conversion of its own: the dispatcher then falls back
  // as for a pair without a translator.
  virtual bool Converts() const { return true; }

  // The dispatcher's list link (not owned).
  CCharsetTranslator* next = nullptr;

 protected:
  uint16_t srcCharset_ = kCharsetNone;
  uint16_t dstCharset_ = kCharsetNone;
};

// The same-set translation of CCharsetTranslator::Translate for the given ids, for translators
// that hand a same-set pair over to it.
uint32_t ZQSameSetTranslate(uint16_t srcCharset, uint16_t dstCharset, const unsigned char* src,
                            uint32_t srcLength, unsigned char* dst, uint32_t* dstLength,
                            tEOLType eol);

// The dispatcher. Owns its translators and the sorted array.
class CUniversalTranslator {
 public:
  CUniversalTranslator() = default;
  // Deletes every translator and frees the Unicode tables.
  ~CUniversalTranslator();
  CUniversalTranslator(const CUniversalTranslator&) = delete;
  CUniversalTranslator& operator=(const CUniversalTranslator&) = delete;

  // Registers the same-set translators of the installed code pages, every "CHST" table and the
  // multibyte pairs, sorts, and loads the Unicode tables. Answers 0, or -1 when the code pages
  // cannot be enumerated or the sorted array cannot be allocated.
  int32_t IUniversalTranslator();
  // A same-set translator for charset (a multibyte one for a multibyte set that is not Unicode),
  // appended at the tail. Answers 0, or -1 when it cannot be made (nothing registered).
  int32_t AddCharsetTranslator(uint16_t charset);
  // A table translator from the resource, placed right after the first member (head to the one
  // before the tail) whose source is the table's destination, else at the tail. Answers 0, or -1
  // when the table cannot be loaded (nothing registered).
  int32_t AddTableTranslator(ResType type, int16_t id);
  // A multibyte translator for the pair, appended at the tail. Answers 0 or -1 as above.
  int32_t AddMultibyteTranslator(uint16_t srcCharset, uint16_t dstCharset);
  // Registers a same-set translator for every installed code page whose Windows font set is
  // known. Answers 0, or -1 when the code pages cannot be enumerated.
  int32_t EnumerateSupportedCharsets();
  // Registers the fixed list of Japanese, Chinese and Korean multibyte pairs. Answers 0.
  int32_t EnumerateMultibyteCharsets();
  // Fills the sorted array with the list's translators and sorts it. Answers 0, or -1 when the
  // array cannot be allocated.
  int32_t SortTranslators();
  void DeleteAllTranslators();

  // The destination of the first translator in sorted order that starts from charset; charset
  // itself when none does.
  uint16_t BestCharsetTranslation(uint16_t charset) const;

  // The Unicode route for the core's arguments (one of the ids is a Unicode form).
  uint32_t TranslateUnicode(const void* src, uint32_t srcLength, uint16_t* srcCharset, void* dst,
                            uint32_t* dstLength, uint16_t* dstCharset, tEOLType eol,
                            uint8_t options, tUnicodeCompositionMode mode);
  // Two character sets without a translator of their own, through their Unicode tables; the
  // line ends converted as eol asks. Sets *routed when it translated.
  uint32_t TranslateThroughUnicode(const void* src, uint32_t srcLength, uint16_t* srcCharset,
                                   void* dst, uint32_t* dstLength, uint16_t* dstCharset,
                                   tEOLType eol, uint8_t options, bool* routed);
  // The core's work: the Unicode route, else the list, else a same-set or Unicode-table
  // translation. Answers the bytes consumed; *routed tells whether any route translated (when
  // false the caller applies the fallback).
  uint32_t ZQTranslate(const void* src, uint32_t srcLength, uint16_t* srcCharset, void* dst,
                       uint32_t* dstLength, uint16_t* dstCharset, tEOLType eol, uint8_t options,
                       tUnicodeCompositionMode mode, bool* routed);

  // Both answer the set of the platform's ANSI code page (1252).
  uint16_t GetCurrentCharset() const;
  uint16_t GetSystemCharset() const;

  // Inspection: the list's head and length, and the sorted array (count() entries).
  CCharsetTranslator* head() const { return head_; }
  int32_t count() const { return count_; }
  CCharsetTranslator* const* sorted() const { return sorted_; }

 private:
  void Append(CCharsetTranslator* translator);

  CCharsetTranslator* head_ = nullptr;
  CCharsetTranslator* tail_ = nullptr;
  int32_t count_ = 0;
  CCharsetTranslator** sorted_ = nullptr;  // ZQNewPtr block of count_ entries
  // Every translation reorders the list; a line printed from a worker thread translates too.
  // Recursive: a two-step translator translates through the dispatcher again.
  std::recursive_mutex listLock_;
};

// The dispatcher; null until ZQInitTranslators and after ZQDestroyTranslators.
extern CUniversalTranslator* gpUniversalTranslator;

// Destroys an existing dispatcher and makes a new one. On success, a "ZQcs" resource of id 0
// (a big-endian set id in its first two bytes) other than 20000 makes gSysCharset the best
// translation of that id. On failure gpUniversalTranslator stays null and every translation
// takes the fallback.
void ZQInitTranslators();
// Deletes the dispatcher, its translators and the Unicode tables; clears gpUniversalTranslator.
void ZQDestroyTranslators();

// gpUniversalTranslator's BestCharsetTranslation, or charset itself before initialisation.
uint16_t BestCharsetTranslation(uint16_t charset);

// The core. Translates srcLength bytes from *srcCharset to *dstCharset into dst, whose capacity
// is *dstLength; stores the bytes written in *dstLength and answers the bytes consumed. The
// Unicode route may rewrite either id. Source and destination may overlap (the text then goes
// through a scratch buffer, so no unread source byte is overwritten).
// When no route translates (no dispatcher, no translator or Unicode table for the pair, or a
// pair registered without a conversion): for one set on both sides, or 20000 on either side,
// mode 5 copies min(srcLength, capacity) bytes unchanged and answers that count; anything else
// writes nothing and answers 0, so untranslated bytes are never passed off as translated. Null
// pointers answer 0.
uint32_t ZQTranslate(const void* src, uint32_t srcLength, uint16_t* srcCharset, void* dst,
                     uint32_t* dstLength, uint16_t* dstCharset, tEOLType eol, uint8_t options,
                     tUnicodeCompositionMode mode);
// Buffer form: the core with options 3 (detect a byte-order mark, complete source) and no
// composition.
uint16_t ZQTranslate(const void* src, uint16_t srcLength, uint16_t srcCharset, void* dst,
                     uint16_t* dstLength, uint16_t dstCharset, tEOLType eol);
// A length-prefixed string in place with line ends untouched, the capacity being its length;
// the length byte is not changed. Answers the bytes consumed.
uint16_t ZQTranslate(StringPtr text, uint16_t srcCharset, uint16_t dstCharset);
// Length-prefixed copy with line ends untouched: at most dstCapacity (at most 255) bytes of
// the translated src go to dst, whose length byte receives the written count. Answers the bytes
// consumed (low 8 bits).
uint8_t ZQTranslate(StringPtr dst, uint16_t dstCharset, uint16_t dstCapacity, ConstStringPtr src,
                    uint16_t srcCharset);
// NUL-terminated copy: the source's length is mb_strlen in its set; at most dstSize less the
// destination's terminator width is written, then that terminator. Answers the bytes written
// without the terminator (0, with dst untouched, when dstSize cannot hold a terminator).
uint32_t ZQTranslate(const char* src, uint16_t srcCharset, char* dst, uint32_t dstSize,
                     uint16_t dstCharset, tEOLType eol);
// NUL-terminated in place with line ends untouched: length = mb_strlen + source terminator
// width - destination terminator width, as both source length and capacity; no terminator is
// written. Answers the bytes consumed.
uint32_t ZQTranslate(char* text, uint16_t srcCharset, uint16_t dstCharset);
