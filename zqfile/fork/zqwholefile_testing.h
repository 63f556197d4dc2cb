// Test seam of whole-file rewrites: a hook called before every step that changes a file (each
// write, flush, end-of-file and the replacing rename) of ZQReplaceFileContents and of the
// in-place rewrite of resource forks, so that a test can end the process at each step. Not for
// production code.
#pragma once

using tZQFileWriteStepHook = void (*)();
extern tZQFileWriteStepHook gZQFileWriteStepHook;

// Calls the hook when one is set.
void ZQFileWriteStep();
