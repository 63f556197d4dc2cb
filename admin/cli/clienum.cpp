// Keyword matching over a list of choices, and the chooser.
#include <cstring>

#include "admin/cli/cliparse.h"
#include "admin/cli/cliterm.h"

namespace {

// Matches words against a list of choices held in one string with blanks between them, and lets a
// user pick one by key. Choices are addressed by index from 0: PickValue cuts one out, PartMatch
// compares it with a word without regard to case, and CheckEnums and FirstWithPrefix search the
// list with these two. ChooseEnum redraws the current choice after each key and reports an ended
// prompt through the paramError and aborted fields of the control block.
constexpr int32_t kTextMax = 255;

// Folds only a to z. Working on unsigned bytes makes characters from 128 up sort after the letters
// rather than before them.
unsigned char Upper(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') ? static_cast<unsigned char>(u - 'a' + 'A') : u;
}

// The choice at index of the list as [*start, *start + *length); false when there is none.
bool ChoiceAt(const char* choices, int32_t index, const char** start, int32_t* length) {
  // The search for the closing blank starts one character into the choice, so a blank in first
  // place belongs to the choice: in " A B" index 0 is " A" and index 1 is "B". NumEnums skips the
  // first character for the same reason.
  const char* p = choices;
  for (int32_t i = 0; i < index; ++i) {
    const char* blank = strchr(p + (*p != '\0' ? 1 : 0), ' ');
    if (blank == nullptr) return false;
    p = blank + 1;
  }
  const char* end = strchr(p + (*p != '\0' ? 1 : 0), ' ');
  *start = p;
  *length = end != nullptr ? int32_t(end - p) : int32_t(strlen(p));
  return true;
}

// The first choice the prefix begins (or equals), or -1.
int32_t FirstWithPrefix(const char* prefix, const char* choices) {
  // NumEnums answers the last index, so one is added to get the number of choices. The first hit
  // in list order wins, even over a later exact one: "on" in "ONCE ON" gives 0, where CheckEnums
  // gives 1.
  const int32_t count = NumEnums(choices) + 1;
  char choice[kTextMax + 1];
  for (int32_t i = 0; i < count; ++i) {
    PickValue(i, choices, choice);
    int32_t matched = 0;
    const tPMRetCod answer = PartMatch(prefix, choice, &matched);
    if (answer == pmLeading || answer == pmEqual) return i;
  }
  return -1;
}

void ShowChoice(const char* prompt, int32_t index, const char* choices) {
  char choice[kTextMax + 1];
  PickValue(index, choices, choice);
  // The carriage return redraws over the same screen line, and clearing to its end removes what a
  // longer choice left behind.
  cliprintf("\r%s%s", prompt, choice);
  cliclreol();
}

}  // namespace

// Says how word relates to candidate, and in matched how many characters agreed. "re" against
// "READ" is pmLeading with 2; "rex" against "READ" is pmAfter with 2, as X sorts after A; "read"
// is pmEqual with 4. An empty word leads every non-empty candidate.
tPMRetCod PartMatch(const char* word, const char* candidate, int32_t* matched) {
  int32_t i = 0;
  for (;; ++i) {
    const unsigned char w = Upper(word[i]);
    const unsigned char c = Upper(candidate[i]);
    if (w == '\0') {
      *matched = i;
      return c == '\0' ? pmEqual : pmLeading;
    }
    if (w != c) {
      *matched = i;
      return w < c ? pmBefore : pmAfter;  // a candidate that ended sorts before the word
    }
  }
}

// Answers the number of separating blanks, which is the index of the last choice and not the
// count: "A B C" gives 2. An empty or null list gives 0, the same as a single choice.
int32_t NumEnums(const char* choices) {
  if (choices == nullptr || choices[0] == '\0') return 0;
  int32_t blanks = 0;
  for (const char* p = choices + 1; *p != '\0'; ++p) {
    if (*p == ' ') ++blanks;
  }
  return blanks;
}

// REQUIRES: out holds 256 bytes. An index outside the list gives "", so callers may pass a default
// that is no valid choice.
char* PickValue(int32_t index, const char* choices, char* out) {
  out[0] = '\0';
  const char* start = nullptr;
  int32_t length = 0;
  if (index < 0 || choices == nullptr || !ChoiceAt(choices, index, &start, &length)) return out;
  if (length > kTextMax) length = kTextMax;
  memcpy(out, start, size_t(length));
  out[length] = '\0';
  return out;
}

int32_t CheckEnums(const char* word, int32_t blanks, const char* choices, char* bestText,
                   int32_t* bestLength, int32_t* bestIndex) {
  int32_t found = -1;
  int32_t foundMatched = -1;
  char choice[kTextMax + 1];
  for (int32_t i = 0; i <= blanks; ++i) {
    PickValue(i, choices, choice);
    int32_t matched = 0;
    const tPMRetCod answer = PartMatch(word, choice, &matched);
    // An exact match ends the search and overrides a leading part found earlier, so a choice that
    // is the beginning of another one can still be named.
    if (answer == pmEqual) {
      found = i;
      break;
    }
    // Among leading parts the first in list order stays unless a later one matched more.
    if (answer == pmLeading && matched > foundMatched) {
      found = i;
      foundMatched = matched;
    }
  }
  // Without a match the three outputs stay untouched, and the caller's own values in them survive.
  if (found < 0) return 0;
  PickValue(found, choices, bestText);
  *bestLength = int32_t(strlen(bestText));
  *bestIndex = found;
  return 1;
}

int32_t ChooseEnum(tCliCB* cb, const char* prompt, int32_t def, const char* choices) {
  // Without a prompt there is nobody to ask: the default is the answer, as for the other readers.
  if (cb->aborted != 0 || prompt == nullptr || prompt[0] == '\0') return def;
  const int32_t count = NumEnums(choices) + 1;
  int32_t current = def;
  char prefix[kTextMax + 1] = {};
  int32_t prefixLength = 0;
  for (;;) {
    ShowChoice(prompt, current, choices);
    const int32_t key = cligetch();
    if (key == kKeyEnter) {
      cliprintf("\n");
      return current;
    }
    if (key == kKeyEscape || key == kKeyAttention || key == 6) {
      // Recorded in every attention mode, so a handler can tell that the default it gets was not
      // chosen.
      cb->paramError = kCliParamAttention;
      if (cb->attention == 1) {
        cb->aborted = 1;
        return def;
      }
      // Mode 2 takes the default without aborting the line. In other modes the user is asked on,
      // but a closed terminal can send no more keys, and continuing would loop for ever.
      if (cb->attention == 2 || CliTerminalClosed()) return def;
      cliPutc('\a');
      continue;
    }
    if (key == '?') {
      cliprintf("\nPossible choices: %s\n", choices);
    } else if (key == ' ' || key == kKeyRight || key == kKeyDown) {
      // Both directions wrap round: with three choices, 2 goes on to 0, and 0 goes back to 2. The
      // test for a negative value brings a default of -1 to the first choice.
      current = current + 1 < count && current >= 0 ? current + 1 : 0;
    } else if (key == kKeyLeft || key == kKeyUp) {
      current = current > 0 ? current - 1 : count - 1;
    } else if (key == kKeyDelete) {
      prefixLength = 0;
      prefix[0] = '\0';
    } else if (key == kKeyBackspace) {
      if (prefixLength > 0) prefix[--prefixLength] = '\0';
    } else if ((key > 32 && key <= 126) || (key >= 128 && key <= 255)) {
      // Typed characters gather into a prefix. When the longer prefix fits nothing, the last key
      // starts a new one: with "Yes No", y selects 0, then n makes "yn", which fails, and "n"
      // alone selects 1. If that fails too, the prefix is emptied and the current choice stays.
      if (prefixLength < kTextMax) {
        prefix[prefixLength++] = char(key);
        prefix[prefixLength] = '\0';
      }
      int32_t index = FirstWithPrefix(prefix, choices);
      if (index < 0) {
        prefix[0] = char(key);
        prefix[1] = '\0';
        prefixLength = 1;
        index = FirstWithPrefix(prefix, choices);
      }
      if (index < 0) {
        cliPutc('\a');
        prefixLength = 0;
        prefix[0] = '\0';
      } else {
        current = index;
      }
    } else {
      cliPutc('\a');
    }
  }
}
