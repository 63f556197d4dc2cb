/*
 * Shows a message box through the installed hook or, without one, prints it and answers with the
 * default button. Both overloads end in the NUL-terminated one, which checks the style and
 * replaces null strings before either path sees them.
 */
#include "base/shell/zqmsgbox.h"

#include "base/format/zqprintf.h"
#include "base/text/zqresource.h"
#include "base/text/zqstring.h"

namespace {

// The string list and item of the product name.
constexpr int16_t kProductNameList = 161;
constexpr int16_t kProductNameItem = 1;

// Without a console window: print the box and press its default button.
tMBRetCode HeadlessMessageBox(const char* text, const char* caption, tMBStyle style) {
  if (caption[0] != '\0') {
    ZQprintf("%s: %s\n", caption, text);
  } else {
    ZQprintf("%s\n", text);
  }
  return style == tMBStyle::kYesNo || style == tMBStyle::kYesNoCancel ? tMBRetCode::kYes
                                                                        : tMBRetCode::kOk;
}

tZQMessageBoxHook gMessageBoxHook = nullptr;

}  // namespace

void ZQSetMessageBoxHook(tZQMessageBoxHook hook) { gMessageBoxHook = hook; }

tMBRetCode ZQMessageBox(const char* text, const char* caption, tMBStyle style) {
  switch (style) {
    case tMBStyle::kOk:
    case tMBStyle::kOkCancel:
    case tMBStyle::kYesNo:
    case tMBStyle::kYesNoCancel:
      break;
    // Returning here keeps unknown styles away from the hook, which may therefore rely on one of
    // the four.
    default:
      return tMBRetCode::kOk;
  }
  if (text == nullptr) text = "";
  if (caption == nullptr) caption = "";
  return gMessageBoxHook != nullptr ? gMessageBoxHook(text, caption, style)
                                    : HeadlessMessageBox(text, caption, style);
}

tMBRetCode ZQMessageBox(ConstStringPtr text, ConstStringPtr caption, tMBStyle style) {
  char cText[256];
  char cCaption[256];
  PtoCstrcpy(cText, text);
  // The product name has to be filled in here, because the other overload would turn a null
  // caption into an empty one. Each buffer holds 255 characters and the NUL.
  if (caption != nullptr) {
    PtoCstrcpy(cCaption, caption);
  } else {
    ZQGetIndString(cCaption, kProductNameList, kProductNameItem);
  }
  return ZQMessageBox(cText, cCaption, style);
}
