// Field substitution in text templates: "#<field>{default}" tokens replaced by the values of an
// open object's form fields or of a run of form-data records (names of copied folders and
// documents, mail templates).
//
// Threads: the task thread only (it reads an open object).
#pragma once

#include <cstdint>

struct tOCB;

// Most digits of a field number kept; further digits are skipped.
inline constexpr int32_t kSubstMaxFieldDigits = 9;
// Most characters of a default text and of a text value.
inline constexpr int32_t kSubstMaxDefault = 399;
inline constexpr int32_t kSubstMaxText = 400;

// Copies the template (templateLength characters) into out (outSize bytes, always terminated
// when outSize > 0), replacing each token:
//   "\#"                       a "#";
//   "#" not followed by a digit the "#";
//   "#<digits>" or "#<digits>{default}"
//                              the field's value, looked up first in the object's form part (when
//                              object is given), then in the form data (when given); the default
//                              text when the field is in neither; nothing for a value of a type
//                              that has no text (the default is not used then).
// Values: types 0 and 107 a length-prefixed text (translated from the object's character set, or
// the post office's for the form data, into the post office's), 6 and 7 a 16-bit number, 14 a
// 32-bit number. Answers 1 when the whole template was written, 0 when the output was too small
// (as much as fits is written).
int SubstituteVarsWithFieldData(char* out, int32_t outSize, const char* templ,
                                int32_t templateLength, tOCB* object, const uint8_t* formData,
                                int32_t formDataLength);
