// Variable and type dumps from DWARF: a frame's parameters and locals (the function's scope and
// the lexical blocks that hold the code address) and the program's global variables, one line
// per variable, member or pointed-to object, values formatted by their base type, nested up to
// four levels. Every read of the variables' memory goes through ZQSafeRead; nothing here
// allocates (the units were read when the loader was built).
//
// Variables of security code (keys, ciphers, digests, passwords, logins: recognised by the
// source file's or the function's name) are not listed unless [QVSetup] DumpSecureLocals is set.
#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "task/crash/zqexcept.h"
#include "task/crash/zqsaferead.h"
#include "task/crash/zqsymbols_internal.h"
#include "task/crash/zqsymhelper.h"

namespace {

// Depth counts member and pointer steps together, so it also ends cycles. For a self-linked node:
// pointer at 0, node at 1, its members at 2, the link followed at 3, members at 4, and the link at
// 4 is not followed.
constexpr int kMaxDepth = 4;

// The loader and module whose variables are being dumped (one dump at a time).
struct DumpScope {
  // Borrowed, not owned. Null until the first dump sets the scope, and IsStd then answers false.
  const CZQTaskSymbols::Impl* impl;
  uint32_t module;
};
// DumpType takes no module argument, so EnumLocals, EnumGlobals and DumpSymbol set this before
// they report anything. DIE offsets mean something only within one module's DWARF, and a stale
// module would make IsStd judge the wrong types.
DumpScope gScope = {nullptr, 0};

bool IsStd(Dwarf_Die* type) {
  return gScope.impl != nullptr && gScope.impl->IsStdType(gScope.module, dwarf_dieoffset(type));
}
// Cap on the elements listed for an array of base types: an int[100] prints 32 values and then ",
// ...}".
constexpr unsigned kMaxElements = 32;
constexpr size_t kLineSize = 512;

// Matched as substrings without regard to case, so "hotkeys.cpp" counts as secure through "keys"
// while "monkey.cpp" does not. A new word here hides variables in EnumLocals, EnumGlobals and
// DumpSymbol alike.
const char* const kSecureWords[] = {"cast128", "cipher", "crypt", "digest", "md2",    "md4",
                                    "md5",     "passw",  "login", "secret", "security", "keys"};

// Setting bit 0x20 folds ASCII capitals to small letters ('M' 0x4D becomes 'm' 0x6D) and leaves
// digits as they are, since they already have that bit.
bool ContainsNoCase(const char* text, const char* word) {
  if (text == nullptr) return false;
  const size_t n = strlen(word);
  for (const char* p = text; *p != '\0'; ++p) {
    size_t i = 0;
    // The check for the terminator keeps a partial match at the end of text from reading past it.
    while (i < n && p[i] != '\0' &&
           (p[i] | 0x20) == (word[i] | 0x20)) {
      ++i;
    }
    if (i == n) return true;
  }
  return false;
}

// Used for unit names and for function names. Only the part after the last slash is tested, so
// "src/crypt/main.cpp" is not secure but "src/main/crypt.cpp" is. A missing name counts as not
// secure.
bool IsSecure(const char* name) {
  if (gZQTaskDumpSecureLocals || name == nullptr) return false;
  const char* slash = strrchr(name, '/');
  const char* leaf = slash != nullptr ? slash + 1 : name;
  for (const char* w : kSecureWords) {
    if (ContainsNoCase(leaf, w)) return true;
  }
  return false;
}

// One output line being built.
struct Line {
  char text[kLineSize];
  // Length of text without its terminator, at most kLineSize - 1. There is no constructor, so
  // output must be set and Start called before the first Add.
  size_t used;
  tZQTaskOutputProc output;

  // Four spaces per level, to which Emit adds four more: a member at depth 2 ends up 12 spaces in.
  void Start(int depth) {
    used = 0;
    text[0] = '\0';
    for (int i = 0; i < depth; ++i) Add("    ");
  }
  void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    // A full line silently drops whatever is added later, so overlong values are cut rather than
    // overflowing.
    if (used >= kLineSize - 1) return;
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(text + used, kLineSize - used, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, not what it wrote. With used at 500 and 30 more
    // characters asked for, 530 is clamped to 511, the index of the terminator.
    if (n > 0) used = used + size_t(n) < kLineSize - 1 ? used + size_t(n) : kLineSize - 1;
  }
  // end replaces the default newline, so a caller passing its own text must include one. The
  // buffer handed to output lives on this stack frame and is valid only during the call. The line
  // is left empty, ready for reuse at depth 0.
  void Emit(const char* end = "\n") {
    char out[kLineSize + 64];
    snprintf(out, sizeof out, "    %s%s", text, end);
    output(out);
    Start(0);
  }
};

// Null means the DIE has no type, which is how DWARF expresses void. The integrating lookup
// follows abstract origins and specifications, so a definition that leaves its type to its
// declaration is still resolved.
Dwarf_Die* TypeOf(Dwarf_Die* die, Dwarf_Die* result) {
  Dwarf_Attribute attr;
  if (dwarf_attr_integrate(die, DW_AT_type, &attr) == nullptr) return nullptr;
  return dwarf_formref_die(&attr, result);
}

// Strips typedefs and qualifiers.
Dwarf_Die* Resolve(Dwarf_Die* type, Dwarf_Die* result) {
  *result = *type;
  // The guard bounds the walk if damaged DWARF links a type to itself; after 16 steps the type
  // reached so far is returned. result may be the same DIE as type, as the enumeration case in
  // DumpType relies on.
  for (int guard = 0; guard < 16; ++guard) {
    const int tag = dwarf_tag(result);
    if (tag != DW_TAG_typedef && tag != DW_TAG_const_type && tag != DW_TAG_volatile_type &&
        tag != DW_TAG_restrict_type && tag != DW_TAG_atomic_type) {
      return result;
    }
    Dwarf_Die next;
    if (TypeOf(result, &next) == nullptr) return nullptr;  // void
    *result = next;
  }
  return result;
}

// The fallback covers both a missing attribute and one that is not a plain constant, such as a
// location expression.
Dwarf_Word Udata(Dwarf_Die* die, int name, Dwarf_Word fallback) {
  Dwarf_Attribute attr;
  Dwarf_Word value = 0;
  if (dwarf_attr_integrate(die, name, &attr) == nullptr || dwarf_formudata(&attr, &value) != 0) {
    return fallback;
  }
  return value;
}

// Size in bytes, or 0 when it is unknown or the type is void.
Dwarf_Word SizeOf(Dwarf_Die* type) {
  Dwarf_Die resolved;
  if (Resolve(type, &resolved) == nullptr) return 0;
  const int tag = dwarf_tag(&resolved);
  if (tag == DW_TAG_pointer_type || tag == DW_TAG_reference_type ||
      tag == DW_TAG_rvalue_reference_type) {
    // A pointer DIE may carry no size of its own; the dumper's own pointer size then stands in.
    return Udata(&resolved, DW_AT_byte_size, sizeof(void*));
  }
  Dwarf_Word size = Udata(&resolved, DW_AT_byte_size, 0);
  // Arrays often have no byte size, so it is computed from the bounds: int[3][4] has two
  // subranges, giving 3 * 4 = 12 elements and 12 * 4 = 48 bytes.
  if (size == 0 && tag == DW_TAG_array_type) {
    Dwarf_Die element;
    if (TypeOf(&resolved, &element) == nullptr) return 0;
    Dwarf_Word count = 1;
    Dwarf_Die child;
    if (dwarf_child(&resolved, &child) == 0) {
      do {
        // In a do-while loop, continue still evaluates the condition, so this moves on to the next
        // sibling. The other DIE walks below rely on the same thing.
        if (dwarf_tag(&child) != DW_TAG_subrange_type) continue;
        Dwarf_Word n = Udata(&child, DW_AT_count, 0);
        if (n == 0) {
          Dwarf_Attribute upper;
          Dwarf_Sword ub = -1;
          if (dwarf_attr(&child, DW_AT_upper_bound, &upper) != nullptr) {
            dwarf_formsdata(&upper, &ub);
          }
          // The upper bound is the last index, so 9 means 10 elements. Without a bound ub stays -1
          // and the count is 0, as for an array of unknown length.
          n = Dwarf_Word(ub + 1);
        }
        count *= n;
      } while (dwarf_siblingof(&child, &child) == 0);
    }
    size = count * SizeOf(&element);
  }
  return size;
}

// The number of elements of an array type (all dimensions).
Dwarf_Word ElementCount(Dwarf_Die* array) {
  // Dimensions are multiplied together, so int[3][4] is reported as 12 elements of the innermost
  // type. A result of 0 means no length is known, and FormatString treats it that way.
  Dwarf_Word count = 1;
  Dwarf_Die child;
  if (dwarf_child(array, &child) != 0) return 0;
  do {
    if (dwarf_tag(&child) != DW_TAG_subrange_type) continue;
    Dwarf_Word n = Udata(&child, DW_AT_count, 0);
    if (n == 0) {
      Dwarf_Attribute upper;
      Dwarf_Sword ub = -1;
      if (dwarf_attr(&child, DW_AT_upper_bound, &upper) != nullptr) dwarf_formsdata(&upper, &ub);
      n = Dwarf_Word(ub + 1);
    }
    count *= n;
  } while (dwarf_siblingof(&child, &child) == 0);
  return count;
}

// A base-type value as the report shows it; label adds "[int32] " and the like.
void FormatBase(Line* line, Dwarf_Die* base, uintptr_t address, bool label) {
  // Enumerations without a recorded underlying type are passed here as they are: they have a size
  // but no encoding, so they are formatted as signed.
  const Dwarf_Word size = Udata(base, DW_AT_byte_size, 0);
  const Dwarf_Word encoding = Udata(base, DW_AT_encoding, 0);
  // Zero-filled because the default case copies four bytes even for a 3-byte value; the fourth is
  // then 0.
  unsigned char bytes[16] = {};
  if (size == 0 || size > sizeof bytes) {
    line->Add("= 0x%08lX (first 4 bytes are ?)", static_cast<unsigned long>(address));
    return;
  }
  // On failure the address is printed in place of a value, with the reason: "null" for address 0,
  // otherwise "invalid".
  if (!ZQSafeRead(address, bytes, size)) {
    line->Add("%s= 0x%08lX (%s)", label ? "[data @] " : "", static_cast<unsigned long>(address),
              address == 0 ? "null" : "invalid");
    return;
  }
  const bool isFloat = encoding == DW_ATE_float;
  // Encodings not named here are shown as signed, so the byte 0xFF prints as -1 for a signed char
  // and as 255 for an unsigned one.
  const bool isUnsigned = encoding == DW_ATE_unsigned || encoding == DW_ATE_unsigned_char ||
                          encoding == DW_ATE_boolean;
  switch (size) {
    case 1: {
      const long v = isUnsigned ? long(bytes[0]) : long(int8_t(bytes[0]));
      line->Add("%s= %ld (0x%.2X)", label ? "[byte] " : "", v, unsigned(bytes[0]));
      break;
    }
    case 2: {
      uint16_t u;
      memcpy(&u, bytes, 2);
      if (isUnsigned) {
        line->Add("%s= %lu (0x%.4X)", label ? "[uint16] " : "", static_cast<unsigned long>(u),
                  unsigned(u));
      } else {
        line->Add("%s= %ld (0x%.4X)", label ? "[int16] " : "", long(int16_t(u)), unsigned(u));
      }
      break;
    }
    case 4: {
      uint32_t u;
      // Values are copied out with memcpy, which avoids alignment and aliasing trouble when the
      // same bytes are read as an integer or a float.
      memcpy(&u, bytes, 4);
      if (isFloat) {
        float f;
        memcpy(&f, bytes, 4);
        line->Add("%s= %f", label ? "[float] " : "", double(f));
      } else if (isUnsigned) {
        line->Add("%s= %lu (0x%08lX)", label ? "[uint32] " : "", static_cast<unsigned long>(u),
                  static_cast<unsigned long>(u));
      } else {
        line->Add("%s= %ld (0x%08lX)", label ? "[int32] " : "", long(int32_t(u)),
                  static_cast<unsigned long>(u));
      }
      break;
    }
    case 8: {
      uint64_t u;
      memcpy(&u, bytes, 8);
      if (isFloat) {
        double d;
        memcpy(&d, bytes, 8);
        line->Add("%s= %lf", label ? "[double] " : "", d);
      } else if (isUnsigned) {
        line->Add("%s= %llu (0x%016llX)", label ? "[uint64] " : "",
                  static_cast<unsigned long long>(u), static_cast<unsigned long long>(u));
      } else {
        line->Add("%s= %lld (0x%016llX)", label ? "[int64] " : "",
                  static_cast<long long>(u), static_cast<unsigned long long>(u));
      }
      break;
    }
    // Sizes without a case of their own, such as a 16-byte long double, are shown by address and
    // first four bytes.
    default: {
      uint32_t first;
      memcpy(&first, bytes, 4);
      line->Add("= 0x%08lX (first 4 bytes are 0x%08lX )", static_cast<unsigned long>(address),
                static_cast<unsigned long>(first));
      break;
    }
  }
}

// A one-byte array as a string: unsigned char data as a length-prefixed string, other char
// data NUL-terminated.
void FormatString(Line* line, Dwarf_Die* element, Dwarf_Word count, uintptr_t address) {
  const Dwarf_Word encoding = Udata(element, DW_AT_encoding, 0);
  char text[256];
  if (encoding == DW_ATE_unsigned_char) {
    // The first byte is the length and the text follows it: 03 61 62 63 prints as "\pabc". The
    // length must be read first because it sets how much to read next; a length of 0 takes the
    // same path as a failed read.
    unsigned char length = 0;
    if (!ZQSafeRead(address, &length, 1) || length == 0 ||
        !ZQSafeRead(address + 1, text, length)) {
      line->Add("[pstring] = 0x%08lX (invalid)", static_cast<unsigned long>(address));
      return;
    }
    text[length] = '\0';  // length <= 255 < sizeof text
    line->Add("[pstring] = \"\\p%s\"", text);
    return;
  }
  // At most 255 bytes are read, leaving room for the terminator in text. A char[16] reads 16; an
  // array of unknown length (count 0) tries the full 255.
  size_t n = count == 0 ? 255 : (count < 255 ? size_t(count) : 255);
  if (!ZQSafeRead(address, text, n)) {
    line->Add("[string] = 0x%08lX (invalid)", static_cast<unsigned long>(address));
    return;
  }
  // The array need not hold a NUL, so one is put after the bytes read; %s stops at whichever NUL
  // comes first.
  text[n] = '\0';
  line->Add("[string] = \"%s\"", text);
}

// Declared ahead because DumpType and DumpMembers call each other: a struct dumps its members, and
// a member may be a struct again.
void DumpType(Line* line, Dwarf_Die* type, int depth, int pointerDepth, uintptr_t address);

void DumpMembers(Line* line, Dwarf_Die* type, int depth, uintptr_t address) {
  Dwarf_Die child;
  // The caller has left the variable's name and type on the line, so it is emitted as a heading
  // whether or not members follow.
  if (dwarf_child(type, &child) != 0) {
    line->Emit();
    return;
  }
  line->Emit();
  do {
    const int tag = dwarf_tag(&child);
    if (tag != DW_TAG_member && tag != DW_TAG_inheritance) continue;
    Dwarf_Attribute loc;
    if (dwarf_attr(&child, DW_AT_data_member_location, &loc) == nullptr) {
      // Union members usually carry no location because they all start at offset 0, so they must
      // not be mistaken for static members, which have no place in the object.
      if (tag == DW_TAG_member && dwarf_attr(&child, DW_AT_data_bit_offset, &loc) == nullptr &&
          dwarf_tag(type) != DW_TAG_union_type) {
        continue;  // static member
      }
    }
    Dwarf_Word offset = Udata(&child, DW_AT_data_member_location, 0);
    line->Start(depth);
    if (tag == DW_TAG_inheritance) {
      line->Add("base class ");
    } else {
      const char* name = dwarf_diename(&child);
      line->Add("%s ", name != nullptr ? name : "<unnamed>");
    }
    Dwarf_Die memberType;
    // A member without a type is listed by name alone.
    if (TypeOf(&child, &memberType) == nullptr) {
      line->Emit();
      continue;
    }
    // The depth is passed on unchanged, since DumpType adds one itself when it goes into a struct
    // or follows a pointer. DumpType also emits the line, so the next member starts a fresh one.
    DumpType(line, &memberType, depth, 0, address + offset);
  } while (dwarf_siblingof(&child, &child) == 0);
  line->used = 0;
}

// Dumps the value of `type` at address onto line (and further lines); the line is emitted.
void DumpType(Line* line, Dwarf_Die* rawType, int depth, int pointerDepth, uintptr_t address) {
  Dwarf_Die type;
  if (Resolve(rawType, &type) == nullptr) {
    line->Add("[void]");
    line->Emit();
    return;
  }
  const int tag = dwarf_tag(&type);
  switch (tag) {
    case DW_TAG_base_type:
      FormatBase(line, &type, address, true);
      line->Emit();
      return;
    case DW_TAG_enumeration_type: {
      const char* name = dwarf_diename(&type);
      line->Add("[%s] ", name != nullptr ? name : "<unnamed>");
      Dwarf_Die base;
      // The underlying type supplies the size and signedness. Resolving in place is fine because
      // Resolve begins by copying its argument.
      if (TypeOf(&type, &base) != nullptr && Resolve(&base, &base) != nullptr) {
        FormatBase(line, &base, address, false);
      } else {
        FormatBase(line, &type, address, false);
      }
      line->Emit();
      return;
    }
    case DW_TAG_pointer_type:
    case DW_TAG_reference_type:
    case DW_TAG_rvalue_reference_type: {
      uintptr_t value = 0;
      // address is where the pointer is stored and value is where it points; they fail separately.
      // This checks the first, and the readability test below checks the second.
      if (!ZQSafeReadWord(address, &value)) {
        line->Add("[pointer] = 0x%08lX (invalid)", static_cast<unsigned long>(address));
        line->Emit();
        return;
      }
      line->Add("[pointer] = 0x%08lX", static_cast<unsigned long>(value));
      if (value == 0) line->Add(" (null)");
      Dwarf_Die target;
      const bool hasTarget = TypeOf(&type, &target) != nullptr;
      // Only the first byte of the target is probed, enough to mark a wild pointer on its own
      // line. Reads of the target's contents are checked again when they are made.
      if (value != 0 && !ZQSafeReadable(value, 1)) {
        line->Add(" (invalid)");
        line->Emit();
        return;
      }
      line->Emit();
      // The pointer's own line is already out, so stopping here loses only the target.
      if (value == 0 || !hasTarget || depth + 1 > kMaxDepth) return;
      Dwarf_Die resolved;
      if (Resolve(&target, &resolved) == nullptr) return;  // void*
      const int targetTag = dwarf_tag(&resolved);
      // A function pointer leads to code, which has no value to format.
      if (targetTag == DW_TAG_subroutine_type) return;
      line->Start(depth + 1);
      line->Add("<followed> ");
      // The unresolved target is passed on and DumpType strips its typedefs. A char* therefore
      // shows a single byte, since only arrays of one-byte elements go to FormatString.
      DumpType(line, &target, depth + 1, pointerDepth + 1, value);
      return;
    }
    case DW_TAG_array_type: {
      Dwarf_Die element;
      if (TypeOf(&type, &element) == nullptr) break;
      const Dwarf_Word count = ElementCount(&type);
      const Dwarf_Word elementSize = SizeOf(&element);
      Dwarf_Die base;
      // Only base-type elements are listed by value. Arrays of pointers, enumerations or structs
      // fall through to the address and first four bytes.
      const bool baseElement =
          Resolve(&element, &base) != nullptr && dwarf_tag(&base) == DW_TAG_base_type;
      if (elementSize == 1 && baseElement) {
        FormatString(line, &base, count, address);
        line->Emit();
        return;
      }
      line->Add("[array(%lux%lu)] ", static_cast<unsigned long>(count),
                static_cast<unsigned long>(elementSize));
      if (baseElement) {
        line->Add("= {");
        const Dwarf_Word shown = count < kMaxElements ? count : kMaxElements;
        for (Dwarf_Word i = 0; i < shown; ++i) {
          // A scratch line, because FormatBase only appends and its text has to be trimmed before
          // it joins the list. It is never emitted.
          Line value;
          value.output = line->output;
          value.Start(0);
          FormatBase(&value, &base, address + uintptr_t(i * elementSize), false);
          // "= 42 (0x0000002A)" -> "42"
          const char* v = value.text[0] == '=' ? value.text + 2 : value.text;
          // Floating-point values have no hexadecimal part, so there is no " (" to find and the
          // whole text is used.
          const char* end = strstr(v, " (");
          line->Add("%s%.*s", i == 0 ? "" : ", ", int(end != nullptr ? end - v : int(strlen(v))),
                    v);
        }
        line->Add(shown < count ? ", ...}" : "}");
        line->Emit();
        return;
      }
      uint32_t first = 0;
      if (!ZQSafeRead(address, &first, sizeof first)) {
        line->Add("= 0x%08lX (invalid)", static_cast<unsigned long>(address));
      } else {
        line->Add("= 0x%08lX (first 4 bytes are 0x%08lX )", static_cast<unsigned long>(address),
                  static_cast<unsigned long>(first));
      }
      line->Emit();
      return;
    }
    case DW_TAG_structure_type:
    case DW_TAG_class_type:
    case DW_TAG_union_type: {
      const char* name = dwarf_diename(&type);
      const bool isStd = IsStd(&type);
      line->Add("[%s%s] ", isStd ? "std::" : "", name != nullptr ? name : "<unnamed>");
      // Library types are shown by name only unless asked for (flag 0x8).
      if (isStd && !(gExceptionReportFlags & 0x8)) {
        line->Emit();
        return;
      }
      // Tested once here so that a bad address gives one "invalid" line instead of one for every
      // member.
      if (!ZQSafeReadable(address, 1)) {
        line->Add("= 0x%08lX (invalid)", static_cast<unsigned long>(address));
        line->Emit();
        return;
      }
      // The type's name is still shown at the limit; only its members are left out.
      if (depth >= kMaxDepth) {
        line->Emit(" (nesting limit reached)\n");
        return;
      }
      DumpMembers(line, &type, depth + 1, address);
      return;
    }
    default:
      break;
  }
  // Reached by kinds without a case above and by arrays with no element type: the line goes out
  // with whatever it holds, so the variable is still listed.
  line->Emit();
}

// Where a variable lives: 1 with its address, 0 held in a register, -1 unknown.
int Locate(Dwarf_Die* variable, uintptr_t frameBase, bool haveFrameBase, uintptr_t frame,
           Dwarf_Addr bias, uintptr_t* address) {
  // The variable's own attribute is wanted here. A variable the compiler removed has no location,
  // which ReportVariable shows as optimized out.
  Dwarf_Attribute attr;
  if (dwarf_attr(variable, DW_AT_location, &attr) == nullptr) return -1;
  const unsigned form = dwarf_whatform(&attr);
  // Newer DWARF stores expressions as exprloc and older versions as blocks; both hold the same
  // operation bytes.
  if (form != DW_FORM_exprloc && form != DW_FORM_block1 && form != DW_FORM_block2 &&
      form != DW_FORM_block4 && form != DW_FORM_block) {
    return -1;  // a location list: the value moves between places in optimised code
  }
  Dwarf_Block block;
  if (dwarf_formblock(&attr, &block) != 0 || block.length == 0) return -1;
  const unsigned char* p = block.data;
  const unsigned char* end = block.data + block.length;
  const unsigned op = *p++;
  // Decodes a signed LEB128 number, seven bits per byte with the lowest first, and advances p past
  // it, which the final check on p depends on.
  auto sleb = [&p, end]() {
    int64_t value = 0;
    unsigned shift = 0;
    unsigned char byte = 0x80;
    while (p < end && (byte & 0x80)) {
      byte = *p++;
      value |= int64_t(byte & 0x7F) << shift;
      shift += 7;
    }
    // Bit 0x40 of the last byte is the sign. The single byte 0x68 gives 104, and with the bits
    // from 7 upwards set it becomes 104 - 128 = -24.
    if (shift < 64 && (byte & 0x40)) value |= -(int64_t(1) << shift);
    return value;
  };
  // With a frame base of 0x7010 and an offset of -24 the variable is at 0x6FF8. Without a known
  // frame base the operation falls through to unknown.
  if (op == DW_OP_fbreg && haveFrameBase) {
    *address = uintptr_t(int64_t(frameBase) + sleb());
  } else if (op == DW_OP_breg6) {
    *address = uintptr_t(int64_t(frame) + sleb());
  } else if (op == DW_OP_addr && end - p >= 8) {
    // The operand is a link-time address and may be unaligned, hence the copy. Adding bias turns
    // it into the address in the running process.
    uint64_t a;
    memcpy(&a, p, 8);
    p += 8;
    *address = uintptr_t(a + bias);
  } else if ((op >= DW_OP_reg0 && op <= DW_OP_reg31) || op == DW_OP_regx) {
    return 0;
  } else {
    // Includes addresses relative to registers other than the frame pointer, whose values are not
    // passed in.
    return -1;
  }
  // Only a plain address expression is read; anything after it would change the meaning.
  return p == end ? 1 : -1;
}

void ReportVariable(Dwarf_Die* variable, const char* kind, uintptr_t frameBase,
                    bool haveFrameBase, uintptr_t frame, Dwarf_Addr bias,
                    tZQTaskOutputProc output) {
  const char* name = dwarf_diename(variable);
  // Unnamed parameters, which C++ allows, are skipped.
  if (name == nullptr) return;
  Line line;
  line.output = output;
  line.Start(0);
  line.Add("%s%s ", kind, name);
  uintptr_t address = 0;
  const int where = Locate(variable, frameBase, haveFrameBase, frame, bias, &address);
  if (where == 0) {
    line.Add("[register]");
    line.Emit();
    return;
  }
  if (where < 0) {
    line.Add("[optimized out]");
    line.Emit();
    return;
  }
  Dwarf_Die type;
  // Without a type there is no telling how to read the memory, so only the name is shown.
  if (TypeOf(variable, &type) == nullptr) {
    line.Emit();
    return;
  }
  DumpType(&line, &type, 0, 0, address);
}

// The variables of scope and of the lexical blocks inside it that hold addr, innermost first.
void ReportScope(Dwarf_Die* scope, Dwarf_Addr addr, uintptr_t frameBase, bool haveFrameBase,
                 uintptr_t frame, Dwarf_Addr bias, tZQTaskOutputProc output, int level) {
  Dwarf_Die child;
  // The level limit bounds the recursion, and with it the stack used, on deeply nested or damaged
  // DWARF.
  if (level > 32 || dwarf_child(scope, &child) != 0) return;
  // A second cursor, so that the first pass over the blocks leaves child at the first DIE for the
  // second pass. Two passes are what put a block's variables before those of the scope around it.
  Dwarf_Die inner = child;
  do {
    // dwarf_haspc returns a negative value on error, so only a positive result counts as holding
    // addr.
    if (dwarf_tag(&inner) == DW_TAG_lexical_block && dwarf_haspc(&inner, addr) > 0) {
      ReportScope(&inner, addr, frameBase, haveFrameBase, frame, bias, output, level + 1);
    }
  } while (dwarf_siblingof(&inner, &inner) == 0);
  do {
    const int tag = dwarf_tag(&child);
    if (tag == DW_TAG_formal_parameter) {
      ReportVariable(&child, "Parameter ", frameBase, haveFrameBase, frame, bias, output);
    } else if (tag == DW_TAG_variable) {
      ReportVariable(&child, "Local ", frameBase, haveFrameBase, frame, bias, output);
    }
  } while (dwarf_siblingof(&child, &child) == 0);
}

// Looks through namespaces and classes, since member functions may be described inside them. addr
// is a link-time address, with the module's bias already taken off.
bool FindFunction(Dwarf_Die* parent, Dwarf_Addr addr, Dwarf_Die* result, int level) {
  Dwarf_Die child;
  if (level > 16 || dwarf_child(parent, &child) != 0) return false;
  do {
    const int tag = dwarf_tag(&child);
    if (tag == DW_TAG_subprogram) {
      // A mere declaration has no code range and fails this test, so the search goes on to the
      // definition.
      if (dwarf_haspc(&child, addr) > 0) {
        *result = child;
        return true;
      }
    } else if (tag == DW_TAG_namespace || tag == DW_TAG_structure_type ||
               tag == DW_TAG_class_type) {
      if (FindFunction(&child, addr, result, level + 1)) return true;
    }
  } while (dwarf_siblingof(&child, &child) == 0);
  return false;
}

// The frame base of a function at the frame whose saved frame pointer is at `frame`: the
// canonical frame address is frame + 16 (the saved frame pointer and the return address).
bool FrameBase(Dwarf_Die* function, uintptr_t frame, uintptr_t* base) {
  Dwarf_Attribute attr;
  Dwarf_Block block;
  // The attribute may be inherited from the function's origin. When this returns false, variables
  // addressed from the frame base are listed as optimized out, while those with absolute addresses
  // still show their values.
  if (dwarf_attr_integrate(function, DW_AT_frame_base, &attr) == nullptr ||
      dwarf_formblock(&attr, &block) != 0 || block.length == 0) {
    return false;
  }
  if (block.data[0] == DW_OP_call_frame_cfa) {
    *base = frame + 16;
    return true;
  }
  // Register 6 is rbp in the x86-64 DWARF numbering, the value passed in as frame. A frame of
  // 0x7000 gives 0x7000 here, but 0x7010 for the canonical frame address above.
  if (block.data[0] == DW_OP_reg6) {
    *base = frame;
    return true;
  }
  return false;
}

// Goes into namespaces but not into functions or classes, so a static local is not listed among
// the globals.
void GlobalsOf(Dwarf_Die* parent, Dwarf_Addr bias, tZQTaskOutputProc output, int level) {
  Dwarf_Die child;
  if (level > 16 || dwarf_child(parent, &child) != 0) return;
  do {
    const int tag = dwarf_tag(&child);
    if (tag == DW_TAG_variable) {
      Dwarf_Attribute attr;
      // Requiring a location on the DIE itself skips declarations, such as extern variables, that
      // are defined elsewhere.
      if (dwarf_attr(&child, DW_AT_location, &attr) != nullptr) {
        // There is no frame for a global, so only an absolute address can be resolved.
        ReportVariable(&child, "", 0, false, 0, bias, output);
      }
    } else if (tag == DW_TAG_namespace) {
      GlobalsOf(&child, bias, output, level + 1);
    }
  } while (dwarf_siblingof(&child, &child) == 0);
}

// The parameter or local called name in scope or in the lexical blocks inside it that hold addr,
// innermost first.
bool FindLocal(Dwarf_Die* scope, Dwarf_Addr addr, const char* name, Dwarf_Die* result,
               int level) {
  Dwarf_Die child;
  if (level > 32 || dwarf_child(scope, &child) != 0) return false;
  // Inner blocks are searched first so that a name declared again in a nested block finds the
  // variable that hides the outer one at addr.
  Dwarf_Die inner = child;
  do {
    if (dwarf_tag(&inner) == DW_TAG_lexical_block && dwarf_haspc(&inner, addr) > 0 &&
        FindLocal(&inner, addr, name, result, level + 1)) {
      return true;
    }
  } while (dwarf_siblingof(&inner, &inner) == 0);
  do {
    const int tag = dwarf_tag(&child);
    if (tag != DW_TAG_formal_parameter && tag != DW_TAG_variable) continue;
    const char* own = dwarf_diename(&child);
    if (own != nullptr && strcmp(own, name) == 0) {
      *result = child;
      return true;
    }
  } while (dwarf_siblingof(&child, &child) == 0);
  return false;
}

// Whether name is the variable's full name ("a::b::x") or its end after a "::".
bool QualifiedMatches(const std::string& full, const char* name) {
  const size_t n = strlen(name);
  if (full.size() < n || full.compare(full.size() - n, n, name) != 0) return false;
  const size_t rest = full.size() - n;
  // The match must start at a name boundary: "b::x" matches "a::b::x", where "::" comes before it,
  // but not "ab::x", where a single letter remains.
  return rest == 0 || (rest >= 2 && full[rest - 1] == ':' && full[rest - 2] == ':');
}

// The full name of a global: its demangled linkage name (a definition outside its namespace
// knows its namespaces only by that), else the namespaces walked through and its own name.
std::string GlobalName(Dwarf_Die* variable, const std::string& prefix, const char* own) {
  Dwarf_Attribute attr;
  const char* linkage = nullptr;
  // The integrating lookup matters here: a definition often leaves its linkage name on the
  // declaration it refers to.
  if (dwarf_attr_integrate(variable, DW_AT_linkage_name, &attr) != nullptr) {
    linkage = dwarf_formstring(&attr);
  }
  if (linkage != nullptr) {
    int status = 0;
    char* d = abi::__cxa_demangle(linkage, nullptr, nullptr, &status);
    if (status == 0 && d != nullptr) {
      std::string full = d;
      // __cxa_demangle returns a malloc'd buffer, which is copied and then freed here.
      free(d);
      return full;
    }
    free(d);
  }
  // Used for C variables and others without a linkage name that can be demangled.
  return prefix + own;
}

// Records the global variables (with a location of their own) of parent and the namespaces
// inside it.
void IndexGlobals(CZQTaskSymbols::Impl* impl, uint32_t module, bool secure, Dwarf_Die* parent,
                  const std::string& prefix, int level) {
  Dwarf_Die child;
  if (level > 16 || dwarf_child(parent, &child) != 0) return;
  do {
    const int tag = dwarf_tag(&child);
    if (tag == DW_TAG_variable) {
      Dwarf_Attribute attr;
      const char* own = dwarf_diename(&child);
      if (own != nullptr && dwarf_attr(&child, DW_AT_location, &attr) != nullptr) {
        // Two names go in per variable, its own and then its full one, so the first variable takes
        // indices 0 and 1. Indices are stored because growing the name list can move the strings.
        // This order must be kept, since full - 1 is taken as the own name.
        impl->globalNames.push_back(own);
        impl->globalNames.push_back(GlobalName(&child, prefix, own));
        const uint32_t full = uint32_t(impl->globalNames.size() - 1);
        impl->globals.push_back({module, dwarf_dieoffset(&child), full - 1, full, secure});
      }
    } else if (tag == DW_TAG_namespace) {
      const char* own = dwarf_diename(&child);
      // Anonymous namespaces are spelled as the demangler spells them, so names from both sources
      // have the same form.
      const std::string inner = prefix + (own != nullptr ? own : "(anonymous namespace)") + "::";
      IndexGlobals(impl, module, secure, &child, inner, level + 1);
    }
  } while (dwarf_siblingof(&child, &child) == 0);
}

void IndexGlobals(CZQTaskSymbols::Impl* impl) {
  // Set before the work starts, so DumpSymbol builds the index only once.
  impl->globalsIndexed = true;
  for (size_t index = 0; index < impl->modules.size(); ++index) {
    const CZQTaskSymbols::Impl::Module& m = impl->modules[index];
    // Modules without DWARF add nothing. Whether a module is present is not asked here but at
    // lookup, by DumpSymbol.
    if (m.dwarf == nullptr) continue;
    Dwarf_Off offset = 0, next = 0;
    size_t headerSize = 0;
    // Each unit's DIE comes right after its header: with an 11-byte header at offset 0 it is at
    // offset 11. The walk ends on any non-zero result, be it the end or an error.
    while (dwarf_nextcu(m.dwarf, offset, &next, &headerSize, nullptr, nullptr, nullptr) == 0) {
      Dwarf_Die cu;
      if (dwarf_offdie(m.dwarf, offset + headerSize, &cu) != nullptr) {
        IndexGlobals(impl, uint32_t(index), IsSecure(dwarf_diename(&cu)), &cu, "", 0);
      }
      offset = next;
    }
  }
  const std::vector<std::string>& names = impl->globalNames;
  // Sorted by own name for the binary search in DumpSymbol. The stable sort keeps equal names in
  // module and DWARF order, which decides between candidates of equal rank.
  std::stable_sort(impl->globals.begin(), impl->globals.end(),
                   [&names](const CZQTaskSymbols::Impl::Global& a,
                            const CZQTaskSymbols::Impl::Global& b) {
                     return names[a.own] < names[b.own];
                   });
}

}  // namespace

// Fills levels from the innermost call outwards and returns how many were written. If main inlines
// a, and a inlines b which holds the address, the result is a with the line calling b, then main
// with the line calling a. b itself is not included.
int CZQTaskSymbols::InlineChain(uintptr_t address, bool returnAddress,
                                tZQTaskInlineLevel* levels, int max) {
  if (max <= 0) return 0;
  if (impl_->remote) {
    const zqsymhelper::Answer* r =
        zqsymhelper::AskHere(zqsymhelper::Op::kInlineChain, address, returnAddress, max);
    // The helper's count is clamped to the caller's room and to the helper's own limit before the
    // copy. No answer counts as no levels.
    const int n = r != nullptr ? std::min(int(r->value), std::min(max, zqsymhelper::kMaxLevels)) : 0;
    for (int i = 0; i < n; ++i) {
      levels[i] = {r->levels[i].function, r->levels[i].file, r->levels[i].line};
    }
    return n;
  }
  if (!impl_->initialised) return 0;
  // A return address points after the call, which may already belong to another inlined instance
  // or function. One byte back is inside the call instruction.
  const uintptr_t probe = returnAddress && address != 0 ? address - 1 : address;
  Dwarf_Die unit;
  Dwarf_Addr bias = 0;
  uint32_t module = 0;
  if (!impl_->UnitOf(probe, &unit, &bias, &module)) return 0;
  const Dwarf_Addr addr = probe - bias;
  Dwarf_Die function;
  if (!FindFunction(&unit, addr, &function, 0)) return 0;
  // The inlined instances holding addr, outermost first (through lexical blocks too).
  constexpr int kMaxLevels = 16;
  Dwarf_Die chain[kMaxLevels];
  int depth = 0;
  Dwarf_Die scope = function;
  // Each round goes one scope deeper. Lexical blocks are passed through without being recorded, so
  // rounds are bounded separately from the depth of the chain.
  for (int guard = 0; guard < 64 && depth < kMaxLevels; ++guard) {
    Dwarf_Die child;
    bool deeper = false;
    if (dwarf_child(&scope, &child) == 0) {
      do {
        const int tag = dwarf_tag(&child);
        if ((tag == DW_TAG_inlined_subroutine || tag == DW_TAG_lexical_block) &&
            dwarf_haspc(&child, addr) > 0) {
          if (tag == DW_TAG_inlined_subroutine) chain[depth++] = child;
          // Copying child makes it the scope for the next round. The break is needed because the
          // remaining siblings belong to the old scope.
          scope = child;
          deeper = true;
          break;
        }
      } while (dwarf_siblingof(&child, &child) == 0);
    }
    if (!deeper) break;
  }
  if (depth == 0) return 0;
  Dwarf_Files* files = nullptr;
  size_t fileCount = 0;
  // A missing file table does not fail the call; the levels then carry an empty file name.
  if (dwarf_getsrcfiles(&unit, &files, &fileCount) != 0) files = nullptr;
  // The recorded name of a function DIE, or of the function an inlined instance comes from.
  auto nameOf = [this, module](Dwarf_Die* die) -> const char* {
    Dwarf_Attribute attr;
    Dwarf_Die origin;
    Dwarf_Die* named = die;
    // An inlined instance usually has no name of its own, only a link to the abstract function.
    if (dwarf_attr(die, DW_AT_abstract_origin, &attr) != nullptr &&
        dwarf_formref_die(&attr, &origin) != nullptr) {
      named = &origin;
    }
    const char* recorded = impl_->InlineNameOf(module, dwarf_dieoffset(named));
    if (recorded != nullptr) return recorded;
    const char* plain = dwarf_diename(named);
    return plain != nullptr ? plain : "??";
  };
  int n = 0;
  for (int i = depth - 1; i >= 0 && n < max; --i) {
    // The call site recorded on an inlined instance lies in the function around it, so it is
    // paired with the next name outwards; for the outermost instance that is the real function.
    const char* caller = i > 0 ? nameOf(&chain[i - 1]) : nameOf(&function);
    const Dwarf_Word fileIndex = Udata(&chain[i], DW_AT_call_file, 0);
    const char* file = "";
    // The index comes from the debug data, so it is checked against the table before use.
    if (files != nullptr && fileIndex < fileCount) {
      const char* f = dwarf_filesrc(files, fileIndex, nullptr, nullptr);
      if (f != nullptr) file = impl_->ShownFile(f);
    }
    levels[n++] = {caller, file, uint32_t(Udata(&chain[i], DW_AT_call_line, 0))};
  }
  return n;
}

bool CZQTaskSymbols::InSecureCode(uintptr_t address) {
  if (impl_->remote) {
    const zqsymhelper::Answer* r = zqsymhelper::AskHere(zqsymhelper::Op::kInSecureCode, address);
    return r != nullptr && r->value != 0;
  }
  if (!impl_->initialised || gZQTaskDumpSecureLocals) return false;
  const Impl::Symbol* symbol = impl_->SymbolOf(address);
  // Either match is enough: the function's name, or the source file of the unit when the name
  // gives nothing away.
  if (symbol != nullptr && IsSecure(impl_->names[symbol->name].c_str())) return true;
  Dwarf_Die unit;
  Dwarf_Addr bias = 0;
  return impl_->UnitOf(address, &unit, &bias) && IsSecure(dwarf_diename(&unit));
}

// pc is a run-time address, and frame is the value of the frame pointer in that frame. Prints
// nothing when no unit or function holds pc.
void CZQTaskSymbols::EnumLocals(uintptr_t pc, uintptr_t frame, tZQTaskOutputProc output) {
  if (impl_->remote) {
    (void)zqsymhelper::AskHere(zqsymhelper::Op::kEnumLocals, pc, frame, 0, nullptr, output);
    return;
  }
  if (!impl_->initialised) return;
  Dwarf_Die unit;
  Dwarf_Addr bias = 0;
  uint32_t module = 0;
  if (!impl_->UnitOf(pc, &unit, &bias, &module)) return;
  const Dwarf_Addr addr = pc - bias;
  Dwarf_Die function;
  if (!FindFunction(&unit, addr, &function, 0)) return;
  gScope = {impl_, module};
  if (InSecureCode(pc)) {
    output("    (Variables of security code not shown.)\n");
    return;
  }
  uintptr_t base = 0;
  const bool haveBase = FrameBase(&function, frame, &base);
  ReportScope(&function, addr, base, haveBase, frame, bias, output, 0);
}

void CZQTaskSymbols::EnumGlobals(const char* module, tZQTaskOutputProc output) {
  if (impl_->remote) {
    (void)zqsymhelper::AskHere(zqsymhelper::Op::kEnumGlobals, 0, 0, 0, module, output);
    return;
  }
  if (!impl_->initialised) return;
  for (size_t index = 0; index < impl_->modules.size(); ++index) {
    const Impl::Module& m = impl_->modules[index];
    if (!m.present || m.dwarf == nullptr) continue;
    // With no module named, only the program's own modules are listed; otherwise either the name
    // or the path must match exactly.
    if (module == nullptr ? !m.program : (m.name != module && m.path != module)) continue;
    gScope = {impl_, uint32_t(index)};
    Dwarf_Off offset = 0, next = 0;
    size_t headerSize = 0;
    while (dwarf_nextcu(m.dwarf, offset, &next, &headerSize, nullptr, nullptr, nullptr) == 0) {
      Dwarf_Die unit;
      // Security is decided for a whole unit by its file name, and such units are left out without
      // a message, unlike in EnumLocals.
      if (dwarf_offdie(m.dwarf, offset + headerSize, &unit) != nullptr &&
          !IsSecure(dwarf_diename(&unit))) {
        GlobalsOf(&unit, m.bias, output, 0);
      }
      offset = next;
    }
  }
}

// Returns whether the name was found, not whether its value was shown: a hidden variable prints
// the notice and still gives true. Locals of the frame take precedence over globals.
bool CZQTaskSymbols::DumpSymbol(uintptr_t pc, uintptr_t frame, const char* name,
                                tZQTaskOutputProc output) {
  if (name == nullptr || name[0] == '\0') return false;
  if (impl_->remote) {
    const zqsymhelper::Answer* r =
        zqsymhelper::AskHere(zqsymhelper::Op::kDumpSymbol, pc, frame, 0, name, output);
    return r != nullptr && r->value != 0;
  }
  if (!impl_->initialised) return false;
  Dwarf_Die unit;
  Dwarf_Addr bias = 0;
  uint32_t module = 0;
  // Failure is not final here: a global can still be found when pc lies in no known unit.
  const bool inUnit = impl_->UnitOf(pc, &unit, &bias, &module);
  // A parameter or local of the frame.
  Dwarf_Die function;
  if (inUnit && FindFunction(&unit, pc - bias, &function, 0)) {
    Dwarf_Die variable;
    if (FindLocal(&function, pc - bias, name, &variable, 0)) {
      gScope = {impl_, module};
      if (InSecureCode(pc)) {
        output("    (Variables of security code not shown.)\n");
        return true;
      }
      uintptr_t base = 0;
      const bool haveBase = FrameBase(&function, frame, &base);
      ReportVariable(&variable,
                     dwarf_tag(&variable) == DW_TAG_formal_parameter ? "Parameter " : "Local ",
                     base, haveBase, frame, bias, output);
      return true;
    }
  }
  // A global: of the module holding pc, of the program, of any module. A qualified name ends
  // with the variable's own name.
  if (!impl_->globalsIndexed) IndexGlobals(impl_);
  const char* last = name;
  // For "a::b::x" this ends at "x", the key the index is sorted by. Without a "::" last stays
  // equal to name, and the variable matches in whatever namespace it lives.
  for (const char* p = strstr(name, "::"); p != nullptr; p = strstr(p + 2, "::")) last = p + 2;
  const std::vector<std::string>& names = impl_->globalNames;
  auto range = std::equal_range(
      impl_->globals.begin(), impl_->globals.end(), std::string_view(last),
      [&names](const auto& a, const auto& b) {
        // equal_range calls the comparison with the key on either side, so both orders are
        // handled. Views avoid building a string for each step.
        if constexpr (std::is_same_v<std::decay_t<decltype(a)>, std::string_view>) {
          return a < std::string_view(names[b.own]);
        } else {
          return std::string_view(names[a.own]) < b;
        }
      });
  const Impl::Global* found = nullptr;
  // One above the worst rank, so the first acceptable candidate is taken. After that only a
  // strictly better rank replaces it, so the earliest of equals wins.
  int foundRank = 3;
  for (auto it = range.first; it != range.second; ++it) {
    const Impl::Module& m = impl_->modules[it->module];
    if (!m.present || (last != name && !QualifiedMatches(names[it->full], name))) continue;
    const int rank = inUnit && it->module == module ? 0 : (m.program ? 1 : 2);
    if (rank < foundRank) {
      found = &*it;
      foundRank = rank;
    }
  }
  if (found == nullptr) return false;
  // The flag was taken from the unit's file name when the index was built, so the unit need not be
  // looked up again.
  if (found->secure) {
    output("    (Variables of security code not shown.)\n");
    return true;
  }
  const Impl::Module& m = impl_->modules[found->module];
  Dwarf_Die variable;
  // The index holds only the DIE's offset, so the DIE is fetched again from the DWARF of the
  // module it was found in.
  if (dwarf_offdie(m.dwarf, found->die, &variable) == nullptr) return false;
  gScope = {impl_, found->module};
  ReportVariable(&variable, "", 0, false, 0, m.bias, output);
  return true;
}
