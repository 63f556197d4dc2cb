// What the system says about itself: the kernel's name and release (uname), the distribution's
// name (/etc/os-release), the processors this process may run on and their speed.
#pragma once

#include <cstdint>

struct tPlatformOSInfo {
  char sysname[65];     // "Linux"
  char release[65];     // the kernel release, as `uname -r` prints it
  char machine[65];     // "x86_64"
  char prettyName[129]; // PRETTY_NAME of /etc/os-release (else /usr/lib/os-release); "" if none
  uint32_t major;       // the release's leading numbers ("6.1.0-18-amd64": 6 and 1); 0 if none
  uint32_t minor;
};

// Fills *info and answers true; false (info emptied) when uname fails.
// REQUIRES: info is not null.
bool PlatformGetOSInfo(tPlatformOSInfo* info);

// The distribution name of an os-release text: PRETTY_NAME, else NAME and VERSION joined by a
// blank, else NAME, else "". Values may be quoted ('...' or "..."; backslash escapes the next
// character inside double quotes). Copied into dest cut to size - 1 characters.
void PlatformParseOSRelease(const char* text, char* dest, int size);

// Splits a kernel release "a.b..." into its first two numbers (0 where a number is missing).
void PlatformParseRelease(const char* release, uint32_t* major, uint32_t* minor);

// Processors this process may run on (its affinity mask, what `nproc` answers); the online count
// when the mask cannot be read; at least 1.
uint32_t PlatformProcessorCount();

// The first processor's nominal speed in MHz: the base frequency of cpufreq, else its maximum,
// else "cpu MHz" of /proc/cpuinfo rounded to whole MHz; 0 when the system does not tell.
uint32_t PlatformProcessorMHz();
// "cpu MHz" of the first processor in a /proc/cpuinfo text, rounded; 0 when absent.
uint32_t PlatformParseCpuInfoMHz(const char* text);
