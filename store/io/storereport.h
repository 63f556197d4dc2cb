// Reports about a stored object: the report line, then the object's path lines, each a follow-up
// line with the same code ("Path: (...)", or the link itself when the path cannot be had).
#pragma once

#include <cstdarg>
#include <cstdint>

#include "store/record/objtypes.h"

void vReportFile(const tOLink& link, int code, const char* format, va_list args);
void ReportFile(const tOLink& link, int code, const char* format, ...);
void ReportFID(const tOLink& link, int code, const char* format, ...);

// What the store takes from the container-area routines: widening a container's item soft data
// to hold `length` bytes. 0 or an error; until they install theirs the answer is 1007 (the item's
// soft data are then dropped by CheckItemWidth).
struct _OFR;
void SetStoreWidenItems(int (*widen)(_OFR* record, uint32_t length));
// True once a routine is installed (the default answers otherwise).
bool StoreWidenItemsInstalled();
int StoreWidenItems(_OFR* record, uint32_t length);
