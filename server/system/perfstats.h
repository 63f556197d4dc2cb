// The performance counters at the console: reset (command 10391, and SysMon at start) and dump
// (command 10392): the workers' use, the mail agent's deliveries since the reset, the delivery
// task's figures and the disk operations since the last dump, and the two lookup-clash counters.
// Also the memory figures of command 10203.
//
// Threads: the task thread.
#pragma once

#include <cstdint>
#include <string>

// Their console commands.
constexpr int16_t kCmdShowFreeMemory = 10203;
constexpr int16_t kCmdResetPerfStats = 10391;
constexpr int16_t kCmdDumpPerfStats = 10392;

// Resets the kernel's and the file layer's worker statistics and the saved task figures, notes
// the mail agent's deliveries and links as the reset point and clears the delivery times and
// the two clash counters.
void QVSResetPerfStats();
// Prints the performance statistics on the console.
void QVSDumpPerfStats();
// Prints the delivery task's figures and the disk operations, as differences since the last
// call.
void ReportMTATaskInfo();

// Groups of three digits: "1,234,567"; 0 as "0".
std::string ZQDoubleToCommas(double number);
// Prints the heap's allocations and the machine's memory figures.
void ShowFreeMemory();
