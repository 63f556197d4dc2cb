// The server's RSA key pair at run time: loaded from the key file "Keys" in the server folder
// at start, or generated (1024 bits, exponent 65537) and saved there on the first start. The
// file holds the key's ten field records (serverkey.h) and is private to the server's account:
// it is made under a temporary name with O_CREAT|O_EXCL and mode 0600 and renamed into place
// once whole, so a crash leaves no key file or the whole key, and a file that others may read
// is reported at start (and still read).
//
// Threads: the task thread only.
#pragma once

#include <cstdint>

#include "server/login/serverkey.h"

class CFile;
struct tRSAKey;

// The server's key (null without one) and its public parts e and n (d, p and q stay zero).
extern tRSAKey* gServerKey;
extern tSavedKeyData gServerKeyData;

// Loads or creates the key: 0, or 1007 (a damaged key file: a zero count or a part that does not
// convert; a key that cannot be made or converted). The server then runs without a key.
int CryptInit();
// Frees the key and zeroes its public parts; nothing without a key.
void CryptFreeData();

// The key file opened for reading and writing (a new folder-ID file object the caller closes
// and disposes), or null. With create set a missing file is made (empty, 0600) and opened.
CFile* GetKeyFile(int create);
// Reads the key file into buffer (room bytes): 1 with *length the bytes read, 0 when it could
// not be opened or read.
int GetServerKeys(uint8_t* buffer, int32_t room, int32_t* length);
// Writes the key file: a missing file is made whole under a temporary name and renamed into
// place, an existing one is replaced whole. Failures are reported, not returned.
void SaveServerKeys(const uint8_t* buffer, int32_t length);

// Diagnostic dumps: each part's length and the MD5 of its bytes (never the bytes themselves).
void DumpKeyDataToConsole(const tSavedKeyData* data);
void DumpKeyHandleToConsole(const tRSAKey* key);
