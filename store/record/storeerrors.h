// Result codes of the object store (the server's own error numbers, 1000 and up, and the file
// layer's that the store answers itself).
#pragma once

enum tStoreError : int {
  kStoreNoMemory = 1002,       // a block or handle could not be had
  kStoreInvalidObjID = 1005,   // the client has no open object of that number
  kStoreDamaged = 1007,        // a stored record or form-data run is malformed
  kStoreNoVarData = 1008,      // the object type has no variable data
  kStoreBadType = 1014,        // an object type the operation does not handle
  kStoreBadOperation = 1017,   // an operation the routine does not know, or a type it does not take
  kStoreBadBuffer = 1016,      // a data buffer that is not open, or a range outside it
  kStoreTableFull = 1018,      // the open-file table is full
  kStoreTooSmall = 1018,       // the destination cannot hold the value
  kStoreBadRecord = 1019,      // an open-file record that is not in the table, or has no file
  kStoreBadIndex = 1020,       // an entry number past the last entry, a position past the value
  kStoreNoLock = 1021,         // a lock of the open-file record was not obtained in time
  kStoreNotFound = 1081,       // no such field record in the run
  kStoreSessionMemory = 1092,  // the session's memory limit
  kStoreEndOfData = 4107,      // a read past the end, or a read without a file
  kStoreBadOffset = 4128,      // a negative file offset
};
