// Readers of a command's parameters, one token at a time from the rest of its line: texts,
// numbers, yes/no values and keywords from a list of choices.
//
// A cursor is the address of the handler's argument pointer; each reader takes the next token
// with nexttoken. A missing token takes the reader's default (with a prompt text, the value is
// asked for on the terminal first). A reader that cannot use its token falls back to its default
// and marks the line's parameter error (CliParamError): the command must not act on it.
#pragma once

#include <cstdint>

#include "admin/cli/clicb.h"

// PartMatch's answers.
enum tPMRetCod : int32_t { pmBefore = 0, pmAfter = 1, pmLeading = 2, pmEqual = 3 };

// The choices of ParseBool; an even index is true.
constexpr const char kCliBoolChoices[] = "Yes No True False Y N On Off";

// The next token into out (at most max characters, never more than 255; out holds max + 1):
// quotes allowed, a backslash keeps the character after it (and stays in the text). An empty
// token gives the default (with a prompt, the prompt pre-filled with it). Answers out.
char* ParseStr(tCliCB* cb, const char* prompt, char** cursor, char* out, const char* def,
               int32_t max);
// ParseStr with the maximum 79 (out holds 80).
char* ParseParm(tCliCB* cb, const char* prompt, char** cursor, char* out, const char* def);
// The next token as a decimal number in min..max (both 0: any number). A missing token gives
// the default; a token that is no number or lies outside the range gives the default and marks
// the parameter error (2), or 3 when a prompt for it was ended by the attention key.
int32_t ParseLong(tCliCB* cb, const char* prompt, char** cursor, int32_t def, int32_t min,
                  int32_t max);
int32_t ParseInt(tCliCB* cb, const char* prompt, char** cursor, int32_t def, int32_t min,
                 int32_t max);
// Decimal conversion of the whole text (a leading minus allowed). 1 with the value in *number;
// 0 (and *number 0) when anything else is in the text or it is empty; a value that overflows
// 32 bits reads -1 and counts as valid.
int32_t SmarterAtoL(const char* text, int32_t* number);
// The index of the choice the next token names: an equal choice (case ignored), else the first
// the token is a leading part of. A missing token gives the default; a token naming no choice
// gives the default and marks the parameter error (2).
int32_t ParseEnum(tCliCB* cb, const char* prompt, char** cursor, int32_t def,
                  const char* choices);
// ParseEnum over kCliBoolChoices: 1 for Yes, True, Y, On; 0 for No, False, N, Off.
int32_t ParseBool(tCliCB* cb, const char* prompt, char** cursor, int32_t def);
// Sets the echo mode of prompts: 0 echo "*", 1 echo the character, other values none.
void ParseEcho(tCliCB* cb, int32_t mode);

// Matching steps. PartMatch compares word with candidate (letters in upper case) and stores the
// number of equal leading characters in *matched.
tPMRetCod PartMatch(const char* word, const char* candidate, int32_t* matched);
// The number of blanks after the first character of the list: the number of choices less one.
int32_t NumEnums(const char* choices);
// The choice at index (from 0) into out (at most 255 characters); empty when there is none.
char* PickValue(int32_t index, const char* choices, char* out);
// Compares word with every choice of the list (blanks: NumEnums). Answers 1 with the choice's
// text, its length and index when one is equal or the word begins one (the first in list order
// wins among leading parts, an equal one over all); else 0, the outputs untouched.
int32_t CheckEnums(const char* word, int32_t blanks, const char* choices, char* bestText,
                   int32_t* bestLength, int32_t* bestIndex);

// Asks for a value on the terminal: text (max characters, holds max + 1) is edited, pre-filled
// with the default when it is empty or begins with "*"; *lastKey gets the key that ended the
// edit. Without a prompt but with a default the default is taken at once. The attention key
// marks the parameter error 3 and then, by the attention mode: 1 aborts the line, 2 takes the
// default, others ask again (with no key left to come, the default is taken). Answers text.
char* GetParmFromInput(tCliCB* cb, int32_t noPrompt, const char* prompt, char* text,
                       const char* def, int32_t max, int32_t* lastKey);
// The chooser: lets the user pick a choice on the terminal, starting at def. Answers the index.
int32_t ChooseEnum(tCliCB* cb, const char* prompt, int32_t def, const char* choices);
