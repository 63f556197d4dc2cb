// Text helpers of the list model: translation of texts held inside items and rows.
#pragma once

#include <cstdint>

// Translates n bytes at text from one character set into another in place, with line ends left as
// they are and room for n bytes; answers the translated length. When the translator writes
// nothing (no route between the sets) the text stays as it is and n is answered, so a text is
// never lost to a missing translation.
int32_t MLTranslateInPlace(uint8_t* text, int32_t n, uint16_t from, uint16_t to);
