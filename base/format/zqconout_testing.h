// For tests only: puts the log, the line ring and the output switches back to their state at
// program start.
#pragma once

void ZQConResetForTests();
