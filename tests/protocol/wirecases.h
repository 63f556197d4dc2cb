// Every request and reply code and every object-data kind, written out from the record tables:
// which fields are numbers (and of what width), which are texts, the packed length, and how the
// texts are moved together. Shared by the golden-byte test, the round-trip property test and
// the generator of samples for the Python decoder.
//
// A case's record holds a byte pattern everywhere no field is named, so that a number swapped
// where none is, or a byte lost, shows.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace wirecases {

// The kind decides how HostRecord stores a field and whether WireBytes reverses it. A new kind
// needs a branch in both, and in RandomizeFields too if a plain 64-bit random value does not suit
// it.
enum OpKind : char {
  kWord = 'W',   // 16-bit number
  kLong = 'L',   // 32-bit number
  kQuad = 'Q',   // 8 bytes reversed as a whole
  kByte = 'B',   // a byte, never swapped
  kText = 'T',   // a length-prefixed text; value = the most characters its slot holds
};

// The helpers W to T fill this by position, so the order of the members matters. The text is not
// owned: it points at a literal, or into the vector given to RandomizeFields, which must then
// outlive every use of the case.
struct Op {
  OpKind kind;
  int offset;
  uint64_t value;
  const char* text = nullptr;
  bool steers = false;  // a steering or length word: the property test keeps its value
};

// Copying a case copies its text pointers, not the texts. The sample generator relies on this: it
// copies each case, then points the copy at random strings.
struct Case {
  std::string name;
  int code = 0;
  bool request = false;
  // For a case with a variable text this holds only for the text written in AllCases.
  // RandomizeFields does not adjust it, so WireBytes and UnpackedRecord fit such a case only
  // before its texts are randomized.
  int length = 0;  // the packed length
  std::vector<Op> ops;
  int compactFrom = -1;       // where the texts are moved together, or -1
  // Each entry is the offset of a text's length byte in the host record. WireBytes lays the texts
  // out in this order; UnpackedRecord puts each back at its own offset.
  std::vector<int> slots;     // the compacted texts' slots, in wire order
  int tailZeros = 0;          // bytes after the compacted texts sent as zeros
  int movedFrom = -1;         // bytes moved right after the compacted texts (from, count)
  int movedCount = 0;
  // Zero or more also tells the sample generator to pack a reply a second time, for version 2399.
  int blockSize = -1;         // object-data blocks: offset of dataSize (8), for the old forms
  bool formField = false;     // a form-field block (not rewritten for old clients)
};

inline Op W(int at, uint64_t v) { return {kWord, at, v}; }
// Used for words that choose a layout or give a count or size. A random value there would no
// longer agree with the fields and the length written for the case.
inline Op S(int at, uint64_t v) { return {kWord, at, v, nullptr, true}; }  // steering word
inline Op L(int at, uint64_t v) { return {kLong, at, v}; }
inline Op Q(int at, uint64_t v) { return {kQuad, at, v}; }
// Bytes are all marked as steering, because some of them pick a form: byte 15 of kind 26 and byte
// 6 of replies 30 and 59 each change which fields follow.
inline Op B(int at, uint64_t v) { return {kByte, at, v, nullptr, true}; }
// The capacity leaves out the length byte, so a slot takes most + 1 bytes. T(24, 23, ...) covers
// 24 to 47, and the next slot can start at 48.
inline Op T(int at, int most, const char* text) { return {kText, at, uint64_t(most), text}; }

// The odd factor makes the low byte run through all 256 values before it repeats, so neighbouring
// bytes differ and a swap of unnamed bytes shows. Offset 0 gives 0x5D, offset 1 gives 0x7E.
inline uint8_t Pattern(int at) { return uint8_t(0x5A ^ (at * 29 + 7)); }

// The tMacFileInfo fields at `at`: file type, creator, Finder flags, name, four numbers.
inline void MacFileInfo(std::vector<Op>* ops, int at) {
  // The block spans 58 bytes: the name slot runs from +10 to +41, and the last number ends at +57.
  // Callers put it at 6, 8 or 94 and add the longer name themselves, as that one lies further on.
  ops->push_back(L(at, 0x54455854));
  ops->push_back(L(at + 4, 0x514D5356));
  ops->push_back(W(at + 8, 0x0100));
  ops->push_back(T(at + 10, 31, "Plan.txt"));
  ops->push_back(L(at + 42, 0x11223344));
  ops->push_back(L(at + 46, 0x55667788));
  ops->push_back(L(at + 50, 0x0A0B0C0D));
  ops->push_back(L(at + 54, 0x01020304));
}

// The tFileInfo fields at `at`.
inline void FileInfo(std::vector<Op>* ops, int at) {
  // Bytes +0, +1, +6 and +7 get no field and so must come through packing with their pattern. The
  // block ends at +85, which gives kind 27 its length of 8 + 86 = 94 and puts the next block of
  // kind 43 at 94.
  ops->push_back(L(at + 2, 0x00C0FFEE));
  ops->push_back(W(at + 8, 0x0102));
  ops->push_back(W(at + 10, 0x0304));
  ops->push_back(W(at + 12, 0x0506));
  ops->push_back(W(at + 14, 0x0708));
  ops->push_back(T(at + 16, 23, "report.doc"));
  ops->push_back(T(at + 40, 29, "C:\\DATA"));
  ops->push_back(L(at + 70, 0xA1A2A3A4));
  ops->push_back(L(at + 74, 0xB1B2B3B4));
  ops->push_back(L(at + 78, 0xC1C2C3C4));
  ops->push_back(L(at + 82, 0xD1D2D3D4));
}

// The object information of an open reply by object type from base `b`.
inline void ObjectInfo(std::vector<Op>* ops, int b, int type, bool aclWord10) {
  switch (type) {
    case 2:  // a container: +12 and +14 stay as they are
      // The offset is part of each value, so a number that lands in the wrong place can be told
      // from its neighbours.
      for (int at : {0, 2, 4, 6, 8, 10, 16}) ops->push_back(W(b + at, 0x0A00 + at));
      break;
    case 4:  // a document
      ops->push_back(W(b, 0x0B01));
      ops->push_back(W(b + 2, 0x0B02));
      ops->push_back(L(b + 4, 0x0B030405));
      for (int at : {8, 10, 12, 14, 16}) ops->push_back(W(b + at, 0x0B00 + at));
      break;
    case 11:  // an access list
      ops->push_back(W(b + 2, 0x0C02));
      ops->push_back(W(b + 4, 0x0C04));
      ops->push_back(L(b + 6, 0x0C060708));
      // Replies 7, 60 and 62 swap this word; 63 and 68 do not, and there the two bytes must keep
      // their host order pattern.
      if (aclWord10) ops->push_back(W(b + 10, 0x0C0A));
      break;
    case 13:  // a history
      ops->push_back(W(b, 0x0D00));
      break;
    default:  // another type: nothing in the area
      break;
  }
}

inline std::vector<Case> AllCases() {
  std::vector<Case> cases;
  // The reference points into the vector, and the next add may reallocate it. Set the extra
  // members of a case before adding another one.
  auto add = [&](std::string name, int code, bool request, int length, std::vector<Op> ops) -> Case& {
    Case& added = cases.emplace_back();
    added.name = std::move(name);
    added.code = code;
    added.request = request;
    added.length = length;
    added.ops = std::move(ops);
    return added;
  };

  // ---- Replies whose only number is the result.
  for (int code : {0, 1, 2, 3, 6, 14, 18, 20, 23, 28, 29, 31, 32, 33, 34, 35, 36, 37, 40, 42, 43,
                   44, 45, 46, 47, 48, 49, 50, 52, 55, 56, 57, 58, 61, 64, 65, 66, 67}) {
    // Packed reply lengths indexed by code; only the codes listed in the loop are read from here.
    // Codes 0 to 3 have length 0, so WireBytes yields nothing for them even though the case names
    // a result word.
    static const int sizes[69] = {0, 0, 0, 0, 110, 14, 2, 36, 280, 6, 6, 6, 4, 8, 6, 6, 6, 6, 2,
                                  235, 2, 10, 194, 2, 6, 6, 6, 10, 2, 2, 225, 2, 2, 2, 2, 2, 2, 2,
                                  6, 101, 2, 22, 194, 10, 2, 2, 2, 2, 2, 2, 31, 22, 2, 652, 100,
                                  2, 2, 2, 2, 225, 36, 2, 36, 44, 2, 4, 2, 100, 44};
    add("reply " + std::to_string(code), code, false, sizes[code], {W(0, 0x1200 + code)});
  }
  // ---- Replies with more.
  add("reply 4 login", 4, false, 59,
      {W(0, 0), W(2, 0x0102), W(4, 0x0304), L(6, 0x05060708), L(10, 0x090A0B0C), L(14, 0x0D0E0F10),
       W(18, 0x1112), W(20, 0x1314), W(22, 0x1516), B(24, 0x50), B(25, 0x18), W(32, 0x04E4),
       L(34, 0x191A1B1C), L(42, 0x1D1E1F20), T(46, 255, "Selvo server")});
  add("reply 5 logout", 5, false, 14, {W(0, 0), L(2, 3600), L(6, 0x01020304), L(10, 0x0A0B0C0D)});
  for (int code : {7, 60, 62}) {
    // Type 6 has no layout of its own and takes the default branch of ObjectInfo, so the whole
    // object area from 8 to 29 must pass through unchanged.
    for (int type : {2, 4, 11, 13, 6}) {
      std::vector<Op> ops = {W(0, 0), B(2, uint64_t(type)), B(3, 5), W(4, 0x0041), W(6, 0x7001)};
      ObjectInfo(&ops, 8, type, true);
      ops.push_back(L(30, 0x000F00FF));
      ops.push_back(W(34, 0x04E4));
      add("reply " + std::to_string(code) + " open type " + std::to_string(type), code, false, 36,
          ops);
    }
  }
  for (int code : {9, 10, 11, 15, 16, 17, 24, 25, 26}) {
    // The result is not zero here, and the two words after it are still expected to be swapped.
    add("reply " + std::to_string(code), code, false, 6, {W(0, 1005), W(2, 0x0203), W(4, 0x0405)});
  }
  add("reply 12 close", 12, false, 4, {W(0, 0), W(2, 0x0033)});
  add("reply 13 create", 13, false, 8, {W(0, 0), W(2, 0x0012), W(4, 0x7002), W(6, 0x0009)});
  add("reply 19 information", 19, false, 35 + 13,
      {W(0, 0), W(2, 0x0011), W(4, 0x0022), L(6, 0x01020304), L(10, 0xBADC0FFE), L(14, 0x0A0B0C0D),
       T(34, 200, "\\Desktop\\Mail")});
  for (int code : {21, 27}) {
    add("reply " + std::to_string(code), code, false, 10,
        {W(0, 0), W(2, 0x0102), W(4, 0x0304), L(6, 0x05060708)});
  }
  {
    std::vector<Op> ops = {W(0, 0), W(2, 0x0102)};
    MacFileInfo(&ops, 8);
    ops.push_back(T(130, 63, "long file name.txt"));
    add("reply 22 download", 22, false, 194, ops);
  }
  for (int code : {30, 59}) {
    // The set top bit of byte 6 goes with the long form. Its length is 24 + 1 + 3 for the text
    // plus the 5 bytes that word 20 counts; these follow the text directly and are zeros, as the
    // rest of the slot is empty.
    add("reply " + std::to_string(code) + " long form", code, false, 25 + 3 + 5,
        {W(0, 0), W(2, 0x0102), B(6, 0x80), L(16, 0x01020304), S(20, 5), T(24, 200, "abc")});
    // With byte 6 at zero the text starts at 9 instead, and the length is 9 + 1 + 12 = 22.
    add("reply " + std::to_string(code) + " short form", code, false, 22,
        {W(0, 0), W(2, 0x0102), B(6, 0x00), T(9, 200, "twelve chars")});
  }
  add("reply 38 logoff warning", 38, false, 6, {W(0, 0), W(4, 300)});
  add("reply 39 broadcast", 39, false, 101, {T(0, 100, "The server stops at noon.")});
  add("reply 41 list users", 41, false, 22,
      {W(0, 0), W(2, 0x0044), L(6, 0x01020304), L(10, 0x05060708), L(14, 0x090A0B0C),
       L(18, 0x0D0E0F10)});
  add("reply 51 connect", 51, false, 22,
      {W(0, 0), W(10, 0x0102), W(12, 0x0304), W(14, 0x0506), L(16, 0x0708090A), W(20, 0x0B0C)});
  add("reply 53 control 0", 53, false, 652, {W(0, 0), S(2, 0)});
  add("reply 53 control 13", 53, false, 652, {W(0, 0), S(2, 13), W(4, 0x0102), L(6, 0x03040506)});
  // Word 10 counts three entries of ten bytes, a word and then a quad, starting at 12, 22 and 32.
  // The later entries are not named, so swapping beyond the count would disturb the pattern. The
  // reply still has its full 652 bytes.
  add("reply 53 control 14", 53, false, 652,
      {W(0, 0), S(2, 14), S(10, 3), W(12, 0x0101), Q(14, 0x0102030405060708ull), W(22, 0x0202),
       Q(24, 0x1112131415161718ull), W(32, 0x0303), Q(34, 0x2122232425262728ull)});
  add("reply 54 new-item notice", 54, false, 100,
      {W(0, 1), W(2, 0x0102), T(4, 23, "MailBox"), L(30, 0xBADC0FFE), W(36, 0x0024), W(38, 0x0038),
       W(40, 0x0040), W(42, 0xFFFE), W(98, 0x0062)});
  for (int code : {63, 68}) {
    for (int type : {2, 4, 11, 13, 6}) {
      // The head is eight bytes longer than in replies 7, 60 and 62, so the object area starts at
      // 16 and the two numbers after it move to 38 and 42.
      std::vector<Op> ops = {W(0, 0), W(2, 0x0003), W(4, 0xFFFF), W(6, 0), W(8, 0x0808),
                             B(10, uint64_t(type)), B(11, 0), W(12, 0x0051), W(14, 0x7003)};
      ObjectInfo(&ops, 16, type, false);
      ops.push_back(L(38, 0x000F00FF));
      ops.push_back(W(42, 0x04E4));
      add("reply " + std::to_string(code) + " open type " + std::to_string(type), code, false, 44,
          ops);
    }
  }

  // ---- Object data (code 8), in both directions.
  for (bool request : {false, true}) {
    const std::string dir = request ? "request 8 " : "reply 8 ";
    auto& c1 = add(dir + "kind 1 listing entry", 8, request, 26 + 6 + 17,
                   {W(0, 0x0031), S(2, 1), W(4, 0x0007), B(8, 4), B(9, 0), L(10, 0x4D2A1B00),
                    W(16, 0x0010), W(18, 0x0020), W(20, 0x0003), W(22, 0xFFFE), T(24, 23, "Report"),
                    T(48, 29, "Quarterly figures")});
    // "Report" stays at 24 and takes 7 bytes, so the second text moves from 48 down to 31 and ends
    // at 49, which is the length 26 + 6 + 17.
    c1.compactFrom = 24;
    c1.slots = {24, 48};
    add(dir + "kind 3 envelope", 8, request, 280,
        {W(0, 0x0031), S(2, 3), W(4, 0), L(8, 0x01020304), W(12, 0x0506), W(14, 0x0708)});
    for (int kind : {4, 5, 14, 34, 55, 60, 66}) {
      add(dir + "kind " + std::to_string(kind), 8, request, 280,
          {W(0, 0x0031), S(2, uint64_t(kind)), W(4, 0x0102), W(8, 0x0304)});
    }
    for (int kind : {6, 12, 13, 20, 32, 35, 36, 41, 42, 44, 47, 67}) {
      // The top bit of the size word is a flag and does not count as size: 0x8000 | 200 still
      // means 200 data bytes after the 10-byte head, 210 in all. The kind 20 block below has the
      // bit clear.
      std::vector<Op> ops = {W(0, 0x0031), S(2, uint64_t(kind)), W(4, 0x0001), S(8, 0x8000 | 200)};
      auto& c = add(dir + "kind " + std::to_string(kind) + " last block", 8, request, 210, ops);
      c.blockSize = 8;
    }
    {
      auto& c = add(dir + "kind 20 block", 8, request, 27,
                    {W(0, 0x0031), S(2, 20), W(4, 0x0001), S(8, 17)});
      c.blockSize = 8;
      // Kinds from 1000 up share the block layout: a 10-byte head and 5 data bytes make 15.
      auto& f = add(dir + "form field 1234", 8, request, 15,
                    {W(0, 0xFFFA), S(2, 1234), W(4, 0x0002), S(8, 0x8000 | 5)});
      f.blockSize = 8;
      f.formField = true;
    }
    add(dir + "kind 7 attachment", 8, request, 132,
        {W(0, 0x0031), S(2, 7), W(4, 2), L(10, 0x0A0B0C0D), W(16, 1), W(18, 2), W(20, 3), W(22, 4),
         T(24, 39, "photo.jpg"), L(64, 0x00012345), L(68, 0x00054321)});
    for (int kind : {9, 23}) {
      add(dir + "kind " + std::to_string(kind), 8, request, 9 + 5,
          {W(0, 0x0031), S(2, uint64_t(kind)), W(4, 0), T(8, 200, "Maria")});
    }
    // The text ends at 11 + 1 + 3 = 15, but the packed length is 24. The nine bytes after it are
    // sent too, as zeros from the empty rest of the slot.
    add(dir + "kind 10 directory name", 8, request, 21 + 3,
        {W(0, 0x0031), S(2, 10), W(4, 0), T(11, 200, "ORG")});
    auto& c11 = add(dir + "kind 11 user record", 8, request, 18 + 4 + 4 + 5 + 8,
                    {W(0, 0x0031), S(2, 11), W(4, 0), L(10, 0x00BC614E), T(14, 28, "Anna"),
                     T(43, 20, "Berg"), T(64, 21, "Sales"), T(86, 31, "Office 3")});
    // The four texts land at 14, 19, 24 and 30 and end at 39. Kind 33 below has the same fields,
    // but its texts stay in their slots and the length is a fixed 280.
    c11.compactFrom = 14;
    c11.slots = {14, 43, 64, 86};
    for (int kind : {19, 29, 30}) {
      add(dir + "kind " + std::to_string(kind), 8, request, 38,
          {W(0, 0x0031), S(2, uint64_t(kind)), W(4, 0), T(10, 23, "Readers"), L(34, 0x0000FFFF)});
    }
    add(dir + "kind 21 history", 8, request, 23 + 4,
        {W(0, 0x0031), S(2, 21), W(4, 0), L(10, 0x4D2A1B00), T(14, 200, "read")});
    // Word 8 decides what stands at 12: a text for 0 and 13, a long for 8, a word for 11, and
    // nothing for 5. The packed length ends with that field.
    add(dir + "kind 22 op 0", 8, request, 13 + 5,
        {W(0, 0x0031), S(2, 22), W(4, 0), S(8, 0), W(10, 0x0102), T(12, 200, "hello")});
    add(dir + "kind 22 op 13", 8, request, 13 + 2,
        {W(0, 0x0031), S(2, 22), W(4, 0), S(8, 13), W(10, 0x0102), T(12, 200, "ok")});
    add(dir + "kind 22 op 8", 8, request, 16,
        {W(0, 0x0031), S(2, 22), W(4, 0), S(8, 8), W(10, 0x0102), L(12, 0x03040506)});
    add(dir + "kind 22 op 11", 8, request, 14,
        {W(0, 0x0031), S(2, 22), W(4, 0), S(8, 11), W(10, 0x0102), W(12, 0x0304)});
    add(dir + "kind 22 op 5", 8, request, 12,
        {W(0, 0x0031), S(2, 22), W(4, 0), S(8, 5), W(10, 0x0102)});
    add(dir + "kind 24 end", 8, request, 8, {W(0, 0x0031), S(2, 24), W(4, 0x0102)});
    add(dir + "kind 25 invitation", 8, request, 64,
        {W(0, 0x0031), S(2, 25), W(4, 0), T(8, 23, "Anna"), T(32, 31, "Lunch?")});
    auto& s26 = add(dir + "kind 26 short form", 8, request, 98 + 5 + 4 + 5 + 5,
                    {W(0, -3 & 0xFFFF), S(2, 26), W(4, 0), W(10, 0x0102), B(15, 0),
                     T(18, 23, "alpha"), T(42, 15, "beta"), T(58, 31, "gamma"), T(90, 31, "delta")});
    // The texts take 6 + 5 + 6 + 6 = 23 bytes from 18 and end at 41; the 76 zeros bring the total
    // to 117, the length given above.
    s26.compactFrom = 18;
    s26.slots = {18, 42, 58, 90};
    s26.tailZeros = 76;
    {
      std::vector<Op> ops = {W(0, -3 & 0xFFFF), S(2, 26), W(4, 0), W(10, 0x0102), B(15, 1),
                             T(16, 31, "sess"), T(48, 63, "machine")};
      for (int i = 0; i < 10; ++i) ops.push_back(Q(112 + 8 * i, 0x0102030405060708ull * (i + 1)));
      auto& e26 = add(dir + "kind 26 extended form", 8, request, 98 + 4 + 7, ops);
      // The texts end at 16 + 5 + 8 = 29, and the ten quads follow there instead of at 112: 29 +
      // 80 = 109, the length given above.
      e26.compactFrom = 16;
      e26.slots = {16, 48};
      e26.movedFrom = 112;
      e26.movedCount = 80;
    }
    {
      std::vector<Op> ops = {W(0, 0x0031), S(2, 27), W(4, 0)};
      FileInfo(&ops, 8);
      add(dir + "kind 27 file information", 8, request, 94, ops);
    }
    add(dir + "kind 33 user record", 8, request, 280,
        {W(0, 0x0031), S(2, 33), W(4, 0), L(10, 0x00BC614E), T(14, 28, "Anna"), T(43, 20, "Berg"),
         T(64, 21, "Sales"), T(86, 31, "Office 3")});
    {
      std::vector<Op> ops = {W(0, 0x0031), S(2, 43), W(4, 0)};
      FileInfo(&ops, 8);
      MacFileInfo(&ops, 94);
      ops.push_back(T(216, 63, "Plan for the year.txt"));
      add(dir + "kind 43 file information", 8, request, 280, ops);
    }
    add(dir + "kind 45", 8, request, 280,
        {W(0, 0x0031), S(2, 45), W(4, 0), W(8, 0x0102), L(10, 0x03040506)});
    // Kinds without a layout of their own: only the three head words are swapped, and the full 280
    // bytes are sent. The mask turns -5 into its 16-bit form 0xFFFB.
    for (int kind : {0, -5, 99}) {
      add(dir + "kind " + std::to_string(kind), 8, request, 280,
          {W(0, 0x0031), S(2, uint64_t(kind) & 0xFFFF), W(4, 0x0102)});
    }
  }

  // ---- Requests.
  for (int code : {0, 1, 2, 3, 5, 6, 23, 28, 31, 32, 40, 44, 45, 46, 47, 48, 49, 54, 60, 62}) {
    add("request " + std::to_string(code), code, true, 0, {});
  }
  add("request 4 login", 4, true, 40,
      {T(0, 15, "anna"), T(16, 12, "secret"), S(30, 13), W(32, 2500), W(34, 0x8021), W(36, 0x04E4),
       W(38, 2)});
  add("request 7 open", 7, true, 6, {W(0, 0x0031), W(2, 0x0004), W(4, 0x7001)});
  {
    auto& k1 = add("request 9 kind 1", 9, true, 36,
                   {W(0, 0x0031), S(2, 1), W(4, 3), B(6, 4), B(7, 0), L(8, 0x4D2A1B00),
                    W(14, 0x0010), W(16, 0x0020), W(18, 0x0003), W(20, 0xFFFE), T(22, 23, "abcde"),
                    T(46, 29, "fghijkl")});
    // The request layout lies two bytes lower than in object data, so the texts compact from 22:
    // 22 + 6 + 8 = 36. Kind 2 has the same text slots but keeps them in place and sends 412 bytes.
    k1.compactFrom = 22;
    k1.slots = {22, 46};
  }
  add("request 9 kind 2", 9, true, 412,
      {W(0, 0x0031), S(2, 2), W(4, 3), L(8, 0x4D2A1B00), W(14, 0x0010), W(16, 0x0020),
       W(18, 0x0003), W(20, 0xFFFE), T(22, 23, "abcde"), T(46, 29, "fghijkl")});
  add("request 9 kind 3", 9, true, 46, {W(0, 0x0031), S(2, 3), W(4, 3), W(44, 0x0102)});
  // The data size stands at 10 here, after a long, and the head takes 12 bytes. A form field has a
  // word in place of the long, so its size is at 8 and its head takes 10.
  for (int kind : {6, 12, 20, 32, 36, 41, 42, 44, 67}) {
    add("request 9 kind " + std::to_string(kind), 9, true, 12 + 20,
        {W(0, 0x0031), S(2, uint64_t(kind)), W(4, 0), L(6, 0x00010000), S(10, 20)});
  }
  add("request 9 form field", 9, true, 10 + 7,
      {W(0, 0x0031), S(2, 1500), W(4, 0), W(6, 0x000E), S(8, 7)});
  for (int kind : {8, 9}) {
    add("request 9 kind " + std::to_string(kind), 9, true, 7 + 4,
        {W(0, 0x0031), S(2, uint64_t(kind)), W(4, 0), T(6, 200, "name")});
  }
  for (int kind : {15, 16, 48}) {
    add("request 9 kind " + std::to_string(kind), 9, true, 8,
        {W(0, 0x0031), S(2, uint64_t(kind)), W(4, 0), W(6, 0x0102)});
  }
  add("request 9 kind 17", 9, true, 16,
      {W(0, 0x0031), S(2, 17), W(4, 0), W(6, 10), W(8, 20), W(10, 300), W(12, 400)});
  add("request 9 kind 18", 9, true, 412,
      {W(0, 0x0031), S(2, 18), W(4, 0), W(8, 0x0102), W(10, 0x0304), L(12, 0x05060708)});
  add("request 9 kind 29", 9, true, 10, {W(0, 0x0031), S(2, 29), W(4, 0), L(6, 0x4D2A1B00)});
  add("request 9 kind 99", 9, true, 412, {W(0, 0x0031), S(2, 99), W(4, 0)});
  // Kinds 12 and 13 have no long before the size, so their head is 8 bytes; the flag bit again
  // stays out of the length, 8 + 9 = 17.
  add("request 10 kind 12", 10, true, 8 + 9, {W(0, 0x0031), S(2, 12), W(4, 0), S(6, 0x8000 | 9)});
  add("request 10 kind 13", 10, true, 8 + 30, {W(0, 0x0031), S(2, 13), W(4, 0), S(6, 30)});
  add("request 10 kind 21", 10, true, 244, {W(0, 0x0031), S(2, 21), W(4, 0), L(8, 0x01020304)});
  for (int kind : {6, 32, 35, 36, 42, 2000}) {
    add("request 10 kind " + std::to_string(kind), 10, true, 12 + 4,
        {W(0, 0x0031), S(2, uint64_t(kind)), W(4, 0), L(6, 0x00000100), S(10, 4)});
  }
  // Unlike the kinds above, the length stays at 244 whatever size word 10 gives.
  add("request 10 kind 20", 10, true, 244,
      {W(0, 0x0031), S(2, 20), W(4, 0), L(6, 0x00000100), S(10, 5)});
  // Here bytes 4 and 5 are a word, while for kinds 6, 12 and 36 a long starts at 4. Kind 1001
  // takes the short layout although it is a form field elsewhere.
  for (int kind : {1, 7, 1001}) {
    add("request 11 kind " + std::to_string(kind), 11, true, 14,
        {W(0, 0x0031), S(2, uint64_t(kind)), W(4, 0x0102)});
  }
  for (int kind : {6, 12, 36}) {
    add("request 11 kind " + std::to_string(kind), 11, true, 14,
        {W(0, 0x0031), S(2, uint64_t(kind)), L(4, 0x01020304), W(8, 0x0506), L(10, 0x0708090A)});
  }
  add("request 11 kind 3", 11, true, 14, {W(0, 0x0031), S(2, 3)});
  add("request 12 close", 12, true, 4, {W(0, 0x0031), B(2, 1)});
  add("request 13 create", 13, true, 50,
      {B(0, 2), T(2, 23, "New folder"), W(26, 0x7004), W(28, 0), W(30, 0x0001), W(32, 10),
       W(34, 20), W(36, 300), W(38, 400), W(42, 0x0040), W(44, 0x0080), W(46, 0x0031),
       W(48, 0x0002)});
  add("request 14", 14, true, 14, {});
  for (int code : {15, 16, 17}) {
    std::vector<Op> ops;
    // Twelve words with no gap fill the 24 bytes, so each byte pair has to be swapped.
    for (int at = 0; at < 24; at += 2) ops.push_back(W(at, 0x0100 + at));
    add("request " + std::to_string(code), code, true, 24, ops);
  }
  add("request 18 priority", 18, true, 2, {W(0, 0x0031)});
  add("request 19 get information", 19, true, 4, {W(0, 0x0031), W(2, 0x0004)});
  add("request 20 put information", 20, true, 32,
      {W(0, 0x0031), W(2, 0x0004), L(4, 0x01020304), L(8, 0x05060708), L(12, 0x090A0B0C)});
  for (int code : {21, 27}) {
    std::vector<Op> ops = {W(0, 0x0031), W(2, 0x0004), W(4, 0x0102)};
    MacFileInfo(&ops, 6);
    ops.push_back(T(128, 63, "long file name.txt"));
    add("request " + std::to_string(code), code, true, 192, ops);
  }
  add("request 22 download", 22, true, 12,
      {W(0, 0x0031), W(2, 0x0004), W(6, 0x0102), L(8, 0x00010000)});
  for (int code : {24, 25}) {
    add("request " + std::to_string(code), code, true, 6, {W(0, 0x0031), W(2, 4), W(4, 0x0102)});
  }
  add("request 26 send", 26, true, 10, {W(0, 0x0031), W(2, 4), W(4, 0x0102), L(6, 0x03040506)});
  add("request 29 subscribe", 29, true, 20, {W(0, 0x0031), W(2, 4)});
  for (int code : {30, 59}) {
    add("request " + std::to_string(code) + " name validation", code, true, 11 + 9,
        {W(0, 0x0031), W(2, 0x0001), W(4, 0x0002), B(6, 1), B(7, 0x40), B(8, 0x70), B(9, 0x05),
         T(10, 200, "Anna Berg")});
  }
  add("request 33", 33, true, 26, {});
  add("request 34 select", 34, true, 8, {W(0, 1), W(2, 2), W(4, 3), W(6, 4)});
  for (int code : {35, 36, 37}) add("request " + std::to_string(code), code, true, 124, {});
  add("request 39 broadcast", 39, true, 101, {T(0, 100, "Hello everybody")});
  add("request 41 list users", 41, true, 48,
      {B(0, 0x70), B(1, 0x06), B(2, 3), B(4, 0x42), T(6, 40, "Sales*")});
  for (int code : {42, 43}) add("request " + std::to_string(code), code, true, 132, {});
  // The steering word lies at an odd offset. HostRecord and WireBytes handle single bytes, so
  // alignment does not matter to them.
  add("request 50 auto-registration", 50, true, 225, {S(29, 13)});
  add("request 51 connect", 51, true, 20,
      {W(10, 0x0102), W(12, 0x0304), L(14, 0x05060708), W(18, 0x090A)});
  add("request 52 open variant", 52, true, 56,
      {W(42, 0x0102), W(44, 0x0304), B(46, 0x70), B(47, 0x08), W(48, 0x0506), W(50, 0x0708),
       L(52, 0x090A0B0C)});
  add("request 53 control 0", 53, true, 650, {S(0, 0), L(2, 0x01020304)});
  add("request 53 control 5", 53, true, 650, {S(0, 5), W(2, 0x0102), W(4, 0x0304)});
  add("request 53 control 10", 53, true, 650, {S(0, 10), T(2, 31, "SMTP")});
  add("request 53 control 13", 53, true, 650,
      {S(0, 13), W(2, 0x0102), L(4, 0x03040506), T(8, 100, "LIB reload")});
  // The entries start at 10, two bytes earlier than in the reply, as a request has no result word.
  // Only the two counted ones are swapped.
  add("request 53 control 14", 53, true, 650,
      {S(0, 14), W(2, 0x0102), W(4, 0x0304), W(6, 0x0506), S(8, 2), W(10, 0x0101),
       Q(12, 0x0102030405060708ull), W(20, 0x0202), Q(22, 0x1112131415161718ull)});
  add("request 53 control 1", 53, true, 650, {S(0, 1)});
  for (int code : {55, 57}) add("request " + std::to_string(code), code, true, 6, {W(0, 0x0031), W(2, 4)});
  add("request 56 notification", 56, true, 38, {W(34, 0x2526)});
  // Word 2 chooses the form, as word 8 does for kind 22: ops 0 and 3 carry a text, 9 a long, 11 a
  // word and 2 nothing.
  add("request 58 chat op 0", 58, true, 5 + 2, {W(0, 0x0031), S(2, 0), T(4, 200, "hi")});
  add("request 58 chat op 3", 58, true, 5 + 3, {W(0, 0x0031), S(2, 3), T(4, 200, "hey")});
  add("request 58 chat op 9", 58, true, 8, {W(0, 0x0031), S(2, 9), L(4, 0x01020304)});
  add("request 58 chat op 11", 58, true, 6, {W(0, 0x0031), S(2, 11), W(4, 0x0102)});
  add("request 58 chat op 2", 58, true, 4, {W(0, 0x0031), S(2, 2)});
  add("request 61 open desktop", 61, true, 36, {B(0, 0x70), B(1, 0x09), W(2, 0x0102), T(4, 31, "Anna")});
  add("request 63 open by name", 63, true, 15 + 4,
      {W(0, 0x0031), W(2, 4), W(4, 0x7005), B(6, 0x40), B(8, 0x20), T(14, 200, "desk")});
  for (int code : {64, 65}) {
    // Bytes 8 to 11 are named singly because they keep their order; swapping them as a long would
    // turn 12 34 56 78 around.
    add("request " + std::to_string(code), code, true, 44,
        {B(0, 21), B(1, 0), W(2, 0x0102), W(4, 0x0304), B(6, 0x70), B(7, 0x0A), B(8, 0x12),
         B(9, 0x34), B(10, 0x56), B(11, 0x78), T(12, 31, "Anna Berg")});
  }
  add("request 66 retrieval control", 66, true, 20,
      {W(0, 0x0031), W(2, 2), L(4, 0x01020304), W(8, 0x0506), L(10, 0x0708090A), W(14, 0x0B0C)});
  // Word 0 counts the bytes after the 4-byte head, so 6 gives a length of 10.
  add("request 68 open variant", 68, true, 4 + 6, {S(0, 6), W(2, 0x0102)});
  return cases;
}

// The record of a case in host order: the pattern, then its fields.
inline void HostRecord(const Case& c, uint8_t* record, int size) {
  // The pattern goes in first, so that it remains wherever no field writes. The record must reach
  // past the last field, text slots included, as the fields are written without looking at size.
  for (int i = 0; i < size; ++i) record[i] = Pattern(i);
  for (const Op& op : c.ops) {
    uint8_t* at = record + op.offset;
    switch (op.kind) {
      case kWord:
        // Host order is little-endian whatever machine runs this: 0x0102 is stored as 02 01. Bits
        // above the field's width are dropped.
        at[0] = uint8_t(op.value);
        at[1] = uint8_t(op.value >> 8);
        break;
      case kLong:
        for (int i = 0; i < 4; ++i) at[i] = uint8_t(op.value >> (8 * i));
        break;
      case kQuad:
        for (int i = 0; i < 8; ++i) at[i] = uint8_t(op.value >> (8 * i));
        break;
      case kByte:
        at[0] = uint8_t(op.value);
        break;
      case kText: {
        // The text may not be longer than the slot's capacity in op.value, or the subtraction
        // below would wrap around to a huge count.
        const size_t length = std::strlen(op.text);
        at[0] = uint8_t(length);
        std::memcpy(at + 1, op.text, length);
        // The rest of the slot is empty.
        std::memset(at + 1 + length, 0, size_t(op.value) - length);
        break;
      }
    }
  }
}

// The wire bytes of a case for the current version: the numbers big-endian, the texts moved
// together, cut to the packed length.
inline std::vector<uint8_t> WireBytes(const Case& c) {
  std::vector<uint8_t> host(1056), wire(1056);
  HostRecord(c, host.data(), 1056);
  wire = host;
  for (const Op& op : c.ops) {
    uint8_t* at = wire.data() + op.offset;
    // Bytes and texts get width 0, so the loop below leaves them as the host has them. For a word
    // 0x0102 it writes 01 and then 02.
    const int width = op.kind == kWord ? 2 : op.kind == kLong ? 4 : op.kind == kQuad ? 8 : 0;
    for (int i = 0; i < width; ++i) at[i] = uint8_t(op.value >> (8 * (width - 1 - i)));
  }
  if (c.compactFrom >= 0) {
    // These bytes are saved before the texts move, since their new place can overlap the old one.
    // They come from wire, not host, so the numbers in them are already big-endian. Without a
    // moved range the vector stays empty.
    std::vector<uint8_t> moved(wire.begin() + (c.movedFrom >= 0 ? c.movedFrom : 0),
                               wire.begin() + (c.movedFrom >= 0 ? c.movedFrom + c.movedCount : 0));
    int at = c.compactFrom;
    for (int slot : c.slots) {
      const int size = host[slot] + 1;
      // The source is the untouched host record, because a moved text can run into its own slot:
      // in the kind 1 entry the second text goes to 31 through 48 and its slot starts at 48.
      std::memcpy(wire.data() + at, host.data() + slot, size_t(size));
      at += size;
    }
    std::memset(wire.data() + at, 0, size_t(c.tailZeros));
    at += c.tailZeros;
    if (!moved.empty()) std::memcpy(wire.data() + at, moved.data(), moved.size());
  }
  wire.resize(size_t(c.length));
  return wire;
}

// The record an unpacker makes of the case's wire bytes: the host record cut to the packed
// length, and where the texts were moved together, only the texts (and the moved bytes) from
// the first slot on.
inline std::vector<uint8_t> UnpackedRecord(const Case& c) {
  std::vector<uint8_t> host(1056), record(1056, 0);
  HostRecord(c, host.data(), 1056);
  // Without compaction there are no slots, and the record is simply the host bytes up to the
  // packed length. For the kind 1 entry, 24 bytes are kept, then 24 to 30 and 48 to 65 are filled,
  // and the rest stays zero.
  const int keep = c.compactFrom >= 0 ? c.compactFrom : c.length;
  std::memcpy(record.data(), host.data(), size_t(keep));
  for (int slot : c.slots) std::memcpy(record.data() + slot, host.data() + slot, size_t(host[slot]) + 1);
  if (c.movedFrom >= 0) {
    std::memcpy(record.data() + c.movedFrom, host.data() + c.movedFrom, size_t(c.movedCount));
  }
  return record;
}

// Gives every field of the case that no steering word fixes a random value: numbers anything,
// texts of any length up to their slot's, of characters first .. first + span - 1. The texts live
// in *texts, which the case's text pointers then name.
inline void RandomizeFields(Case* c, std::mt19937* random, std::vector<std::string>* texts,
                            int first, int span) {
  texts->clear();
  // Each field adds at most one text, so the vector never grows past this. A reallocation would
  // move the strings and could leave earlier op.text pointers dangling.
  texts->reserve(c->ops.size());
  for (Op& op : c->ops) {
    if (op.steers) continue;
    if (op.kind == kText) {
      // The + 1 lets a text fill its slot completely as well as be empty.
      std::string text((*random)() % (op.value + 1), ' ');
      for (char& ch : text) ch = char(first + (*random)() % uint32_t(span));
      texts->push_back(text);
      op.text = texts->back().c_str();
    } else {
      // Two 32-bit draws fill all 64 bits for a quad; HostRecord and WireBytes use only the low
      // bits of narrower fields.
      op.value = (uint64_t((*random)()) << 32) | (*random)();
    }
  }
}

}  // namespace wirecases
