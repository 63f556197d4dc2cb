// Opening resource-fork files by path for the resource chain (OpenRezFile of zqreschain.h).
#pragma once

class CResFile;

// A new CRezFmt opened read-only on the file path names (a bare name: the file a search finds,
// IBySearch with no sub-folder), or null when there is none, it is not a resource-fork file, it is damaged, or
// memory is short. The caller owns the result (Dispose).
CResFile* ZQOpenRezFileByPath(const char* path);
