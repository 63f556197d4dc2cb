// The extension that serves an opened form document: the search form the built-in search, the
// service-monitor forms slot 1, any other form the loaded extension its first "To" recipient
// names (a query form is addressed to its extension by the library's file name).
//
// Threads: the task thread.
#pragma once

#include <cstdint>

struct tOCB;
struct tDBExtension;

inline constexpr uint16_t kSearchFormID = 8000;

// 1 for the service-monitor forms (7900 to 7905 and 8900).
int IsServiceMonitorForm(int32_t formID);
// Chooses the extension of the open form document: 0 with *ext set (and *search 1 for the search
// form, else 0), 1069 when no loaded extension serves it (no "To" recipient, or one that names
// none), or the store's read error. Outputs are untouched on failure.
[[nodiscard]] int DBGetExtPtr(tOCB* ocb, tDBExtension** ext, int16_t* search);
