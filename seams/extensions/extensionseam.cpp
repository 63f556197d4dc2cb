/*
 * Forwards events, searches and data parts to extension routines held in file-local pointers, one
 * per service. Each forwarder tests its pointer on every call, so a routine can be installed,
 * replaced or cleared with null between calls. Arguments pass through unchanged and a routine's
 * result comes back as it is; with no routine the void calls drop their data and the others return
 * a fixed answer.
 */
#include "seams/extensions/extensionseam.h"

namespace {
tDBStatsEventProc gStatsEventProc = nullptr;
}  // namespace

void DBStatsEvent(int32_t code, const char* line, uint32_t length, uint32_t time) {
  if (gStatsEventProc != nullptr) gStatsEventProc(code, line, length, time);
}

void ExtensionsSetStatsEventProc(tDBStatsEventProc proc) { gStatsEventProc = proc; }
bool ExtensionsStatsEventProcInstalled() { return gStatsEventProc != nullptr; }

namespace {
tSearchObjectProc gSearchObjectProc = nullptr;
}  // namespace

int SearchObject(const uint8_t* item, const int16_t options[kSearchOptionMembers],
                 const char* text) {
  // With no engine the answer equals a search without a match; ExtensionsSearchObjectProcInstalled
  // tells the two apart.
  return gSearchObjectProc != nullptr ? gSearchObjectProc(item, options, text) : 0;
}

void ExtensionsSetSearchObjectProc(tSearchObjectProc proc) { gSearchObjectProc = proc; }
bool ExtensionsSearchObjectProcInstalled() { return gSearchObjectProc != nullptr; }

namespace {
tDBTaskPartProc gTaskPartProc = nullptr;
}  // namespace

void DBPassTaskPartToExtension(const uint8_t* payload, uint32_t length) {
  if (gTaskPartProc != nullptr) gTaskPartProc(payload, length);
}

void ExtensionsSetTaskPartProc(tDBTaskPartProc proc) { gTaskPartProc = proc; }
bool ExtensionsTaskPartProcInstalled() { return gTaskPartProc != nullptr; }

namespace {
tDBGWPartProc gGWPartProc = nullptr;
}  // namespace

void DBPassGWPartToExtension(const uint8_t* part, uint32_t length) {
  if (gGWPartProc != nullptr) gGWPartProc(part, length);
}

void ExtensionsSetGWPartProc(tDBGWPartProc proc) { gGWPartProc = proc; }
bool ExtensionsGWPartProcInstalled() { return gGWPartProc != nullptr; }

namespace {
tDBRemGWAdminProc gRemGWAdminProc = nullptr;
}  // namespace

int DBOpenRemGWAdminTrans() {
  // Non-zero, unlike SearchObject's default, so the caller sees the open as failed.
  return gRemGWAdminProc != nullptr ? gRemGWAdminProc() : kNoExtension;
}

void ExtensionsSetRemGWAdminProc(tDBRemGWAdminProc proc) { gRemGWAdminProc = proc; }
bool ExtensionsRemGWAdminProcInstalled() { return gRemGWAdminProc != nullptr; }
