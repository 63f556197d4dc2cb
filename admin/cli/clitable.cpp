// The command table: sorted by name (byte-wise, unsigned), looked up by binary search.
#include <cstring>

#include "admin/cli/cli.h"
#include "admin/cli/clicopy.h"
#include "admin/cli/cliparse.h"
#include "admin/cli/cliterm.h"

namespace {

int Compare(const char* a, const char* b) {
  return strcmp(a, b);  // strcmp compares as unsigned char
}

// The copy includes the terminator and belongs to the caller; null means the heap is exhausted. A
// null text is copied as an empty one, so table entries hold no null strings.
char* HeapCopy(ZQHeap heap, const char* text) {
  if (text == nullptr) text = "";
  const size_t n = strlen(text);
  char* copy = static_cast<char*>(cliMalloc(heap, uint32_t(n + 1)));
  if (copy != nullptr) memcpy(copy, text, n + 1);
  return copy;
}

}  // namespace

// A miss is answered as -place - 1, where place is the index at which the name would be inserted:
// place 0 gives -1, place 3 gives -4. Every miss is therefore negative, and callers get the place
// back with -index - 1.
int32_t binary(const tCliCB* cb, const char* name) {
  int32_t low = 0;
  int32_t high = cb->lastCmd;
  while (low <= high) {
    const int32_t mid = low + (high - low) / 2;
    const int order = Compare(name, cb->table[mid].name);
    if (order == 0) return mid;
    if (order < 0) {
      high = mid - 1;
    } else {
      low = mid + 1;
    }
  }
  return -low - 1;
}

// Only the word is folded to upper case here, while AddStdCmd stores names as given, so a name
// must be registered in upper case to be found.
int32_t Tokenize(tCliCB* cb, const char* word, int32_t abbreviate, int32_t* cls, char* text,
                 tCliHandler* handler) {
  char upper[256];
  CliCopyCut(upper, word, 255);
  uppercase(upper);
  *cls = kCliClassUnknown;
  text[0] = '\0';
  *handler = nullptr;
  int32_t index = binary(cb, upper);
  if (cb->debug != 0) cliprintf("   <%s> [%2d/%2d]\n", upper, index, cb->lastCmd);
  if (index < 0) {
    // In a sorted table the names that begin with the word follow its insertion place directly.
    // With COPY and COUNT registered, CO lands on COPY, so the first in order wins.
    const int32_t at = -index - 1;
    index = -1;
    int32_t matched = 0;
    // An empty word abbreviates nothing: only a command of the empty name runs for it.
    if (abbreviate != 0 && upper[0] != '\0' && at <= cb->lastCmd &&
        PartMatch(upper, cb->table[at].name, &matched) == pmLeading) {
      index = at;
    }
    if (cb->debug != 0) {
      cliprintf("   <%s> =?= [%2d] <%s>\n", upper, at,
                at <= cb->lastCmd ? cb->table[at].name : "");
    }
  }
  if (index < 0) return -1;
  const tokenstruc& entry = cb->table[index];
  *cls = entry.cls;
  CliCopyCut(text, entry.text, kCliTextMax);
  *handler = entry.handler;
  if (cb->debug != 0) {
    cliprintf("   <%s> [%2d,%2d,%2d] <%s>\n", upper, index, entry.cls, cb->lastCmd, entry.name);
  }
  return index;
}

int32_t AddStdCmd(tCliCB* cb, const char* name, tCliHandler handler, const char* text,
                  int32_t cls) {
  if (name == nullptr) name = "";
  int32_t index = binary(cb, name);
  if (cb->debug != 0) {
    cliprintf("/%20s/%4x/%4d/%s/%x \n", name, cls, cls, text != nullptr ? text : "",
              handler != nullptr ? 1 : 0);
  }
  // Both copies are made before the table is touched, so running out of memory leaves it
  // unchanged.
  char* nameCopy = HeapCopy(cb->heap, name);
  char* textCopy = HeapCopy(cb->heap, text);
  if (nameCopy == nullptr || textCopy == nullptr) {
    cliFree(cb->heap, nameCopy);
    cliFree(cb->heap, textCopy);
    return -1;
  }
  if (index >= 0) {
    // The entry owns its strings, so the old ones are freed before the new ones replace them. A
    // known name needs no new slot and can be replaced even when the table is full.
    tokenstruc& entry = cb->table[index];
    cliFree(cb->heap, entry.name);
    cliFree(cb->heap, entry.text);
    entry = tokenstruc{nameCopy, textCopy, cls, handler};
    return 0;
  }
  if (cb->lastCmd + 1 >= kCliCommands) {
    cliFree(cb->heap, nameCopy);
    cliFree(cb->heap, textCopy);
    cliprintf("CLI: Out of symbol space\n");
    return -1;
  }
  index = -index - 1;
  // Moving from the end down keeps each entry from being overwritten before it has been moved up.
  for (int32_t i = cb->lastCmd; i >= index; --i) cb->table[i + 1] = cb->table[i];
  cb->table[index] = tokenstruc{nameCopy, textCopy, cls, handler};
  ++cb->lastCmd;
  if (cb->debug != 0) cliprintf(" slot=%d\n", index);
  return 0;
}
