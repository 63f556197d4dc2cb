/*
 * Formats a short text into a stack buffer and passes it to ObjWrite, moving the caller's offset
 * on only after a successful write.
 */
#include "store/io/objtext.h"

#include <cstdarg>

#include "base/format/zqprintf.h"
#include "store/io/objio.h"
#include "store/io/openobj.h"

int ObjWriteStr(tOCB* ocb, int32_t* offset, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  const int length = ZQvsnprintf(text, 255, format, args);
  va_end(args);
  const int error = ObjWrite(ocb->ofr, *offset, length, text);
  if (error == 0) *offset += length;
  return error;
}
