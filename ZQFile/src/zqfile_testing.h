// Test seams of the file layer: forgetting everything it read or built, so that each test starts
// from its own INI file and scratch folders. Not for production code.
#pragma once

// Forgets the drive map, the logical and physical drive lists and their scan flags, the ignored
// letters, the error-report switches (FSERR, FSTB), the statistics and debug switches, and
// closes every open platform file and search.
void ZQFileResetForTests();
