// Directory diagnosis: the administration commands that diagnose the directory hand each client
// record they select to a CDiagOD. It checks the record's own fields and, for persons, the
// user's profile and desktop, writes one heading and one line per problem into the reply
// message, and keeps the totals of the command's summary. Nothing is repaired here.
//
// Threads: the task thread (the desktop is opened and read through the object store).
#pragma once

#include <cstdint>

#include "postoffice/dir/odclient.h"

struct tQVMsgCB;

class CDiagOD {
 public:
  // Diagnosis levels of Report: 0 a detail line (after a TAB), 1 a problem ("   * ").
  static constexpr int32_t kDetail = 0;
  static constexpr int32_t kProblem = 1;

  CDiagOD() = default;
  // Attaches the reply message (null: problems are only counted). Answers 0.
  int Initialize(tQVMsgCB* message);
  // Diagnoses one entry; answers the number of problems found in it.
  int32_t Diagnose(const tClientRec& record);
  int32_t GetTotalProblems() const { return totalProblems_; }
  int32_t GetProblemEntries() const { return problemEntries_; }
  // A line of the entry: with a message, the heading first (once per entry), then the level's
  // prefix and the formatted text (at most 299 characters) and "\r". Every line of a level
  // other than 0 counts as a problem, with or without a message.
  void Report(int32_t level, const char* format, ...);
  // True when the volume is mounted and the folder ID is above 0xCFFF.
  static bool ValidFID(int32_t volume, int32_t dirID);

 private:
  void InitEntryDiagnostics(const tClientRec& record);
  void DiagnoseClientRec();
  void DiagnoseKRProf();
  void Write(const char* text);

  tClientRec record_{};
  char heading_[400] = {};
  bool headingWritten_ = true;
  int32_t entryProblems_ = 0;
  tQVMsgCB* message_ = nullptr;
  int32_t totalProblems_ = 0;
  int32_t problemEntries_ = 0;
};
