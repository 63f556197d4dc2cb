// Test seam of resource-fork files: a hook called before every step of Commit that changes a
// file (each write, flush, end-of-file and the replacing rename), so that a test can end the
// process at each step. Not for production code.
#pragma once

using tRezCommitStepHook = void (*)();
extern tRezCommitStepHook gRezCommitStepHook;
