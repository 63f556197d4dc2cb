// The shutdown's close of the open files after a fault inside a task.
#pragma once

#include <cstdint>

// CloseAllOpenFiles (store/io/openobj.h), leaving as they are, unwritten, the records the
// faulted task (non-zero) holds locked: what it was changing may be half done.
void CloseAllOpenFilesAfterFault(int32_t quiet, uint32_t faultedTask);
