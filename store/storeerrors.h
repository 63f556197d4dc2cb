// Result codes of the object store (the server's own error numbers, 1000 and up).
#pragma once

enum tStoreError : int {
  kStoreNoMemory = 1002,    // a block or handle could not be had
  kStoreDamaged = 1007,     // a stored record or form-data run is malformed
  kStoreNoVarData = 1008,   // the object type has no variable data
  kStoreBadType = 1014,     // an object type the operation does not handle
  kStoreBadIndex = 1020,    // an entry number past the last entry
  kStoreNoLock = 1021,      // a lock of the open-file record was not obtained in time
};
