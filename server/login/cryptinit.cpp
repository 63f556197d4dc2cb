/*
 * Gets the server's RSA key pair ready: CryptInit loads it from the key file in the server folder,
 * or generates one and saves it when none could be read. The key stays in gServerKey until
 * CryptFreeData, with its public parts beside it in gServerKeyData. The dump functions print
 * lengths and digests of the parts, not their bytes.
 */
#include "server/login/cryptinit.h"

#include <sys/stat.h>

#include <climits>
#include <cstring>

#include <openssl/crypto.h>

#include "base/crypto/zqdigest.h"
#include "base/format/zqprintf.h"
#include "postoffice/report/events.h"
#include "postoffice/report/report.h"
#include "postoffice/server/voltable.h"
#include "server/session/engine.h"
#include "store/admincfg/admincfg.h"
#include "transport/link/rsakey.h"
#include "zqfile/fid/cfidfile.h"
#include "zqfile/file/cffile.h"
#include "zqfile/file/zqfileerrors.h"
#include "zqfile/file/zqnative.h"
#include "zqfile/fork/zqwholefile.h"
#include "zqfile/fork/zqwholefile_testing.h"

tRSAKey* gServerKey = nullptr;
tSavedKeyData gServerKeyData = {};

namespace {

// Byte 0 is the length: 4 for Keys, 8 for Keys.$NW. Both names lie in the same folder, so the
// temporary file gets its final name by a rename alone.
const uint8_t kKeyFileName[] = "\x04Keys";
const uint8_t kKeyTempName[] = "\x08Keys.$NW";

void Wipe(void* bytes, size_t size) { OPENSSL_cleanse(bytes, size); }

// A file object on the named file of the server folder, or null.
CFile* ServerFolderFile(const uint8_t* name, int32_t* error) {
  CFile* file = NewFIDFile();
  *error = 1002;
  if (file == nullptr) return nullptr;
  // A positive ServerVol is a volume ID to be converted; zero or a negative value is passed on as
  // it is.
  const int16_t vref = ServerVol > 0 ? VolIDtoVRef(ServerVol) : ServerVol;
  *error = file->IByFID(vref, ServerDir.server, name);
  if (*error != 0) {
    file->Dispose();
    return nullptr;
  }
  return file;
}

// Reports a key file that others than the server's account may read or write.
void CheckKeyFileMode(CFile* file) {
  char path[512];
  char posix[PATH_MAX];
  struct stat info{};
  if (file->GetPath(path, int16_t(sizeof path)) != 0 ||
      ZQNativePathToPosix(path, posix, int32_t(sizeof posix)) != 0 || stat(posix, &info) != 0) {
    return;
  }
  // Octal 077 covers group and others: 0640 leaves 040 and is reported, 0600 leaves 0. This only
  // warns; loading goes on.
  if ((info.st_mode & 077) != 0) {
    Report("The key file \"Keys\" may be read by other accounts (mode %03o): make it 0600.",
           unsigned(info.st_mode & 0777));
  }
}

// Writes a missing key file: the bytes go to a new temporary file (0600, made exclusively; one
// left by an interrupted write is removed first), which takes the key file's name once whole.
int32_t WriteNewKeyFile(const uint8_t* buffer, int32_t length) {
  int32_t error = 0;
  CFile* temp = ServerFolderFile(kKeyTempName, &error);
  if (temp == nullptr) return error;
  if (temp->Exists()) error = temp->Delete();
  if (error == 0) {
    ZQFileWriteStep();
    error = temp->Create();
  }
  if (error == 0) error = temp->Open(fsReadWrite, fsShareNone);
  if (error == 0) {
    ZQFileWriteStep();
    error = temp->Write(buffer, length);
    if (error == 0) {
      ZQFileWriteStep();
      error = temp->Flush();
    }
    // The file is closed even after a failed write, and the error of closing counts only if
    // nothing failed earlier, so the first cause is returned. The rename is reached only once
    // writing, flushing and closing have succeeded.
    const int32_t closed = temp->Close(0);
    if (error == 0) error = closed;
  }
  if (error == 0) {
    ZQFileWriteStep();
    error = temp->Rename(kKeyFileName);
  }
  if (error != 0 && temp->Exists()) (void)temp->Delete();
  temp->Dispose();
  return error;
}

void DumpPart(char letter, const tSavedKeyPart& part) {
  MD5 digest;
  // A count outside the part's range hashes no bytes, while the stored count is still printed: -1
  // shows as Len: -1 with the digest of empty input.
  const int count = part.count > 0 && part.count <= kKeyPartBytes ? part.count : 0;
  digest.Update(part.bytes, size_t(count));
  ZQprintf("Part %c Len: %d\n", letter, int(part.count));
  ZQprintf("Part %c Hash: %s\n\n", letter, digest.Final());
}

}  // namespace

CFile* GetKeyFile(int create) {
  int32_t error = 0;
  CFile* file = ServerFolderFile(kKeyFileName, &error);
  if (file == nullptr) return nullptr;
  error = file->Open(fsReadWrite, fsShareNone);
  // Only a missing file is created; one that exists but cannot be opened gives null. The caller
  // has to close and dispose of the file returned.
  if (error == fsErrNotFound && create != 0) {
    error = file->Create();
    if (error == 0) error = file->Open(fsReadWrite, fsShareNone);
  }
  if (error != 0) {
    file->Dispose();
    return nullptr;
  }
  return file;
}

int GetServerKeys(uint8_t* buffer, int32_t room, int32_t* length) {
  *length = 0;
  CFile* file = GetKeyFile(0);
  if (file == nullptr) return 0;
  CheckKeyFileMode(file);
  // Goes in as the room and comes out as the number of bytes read. Reaching the end of the file
  // before the room is full is accepted below.
  int32_t got = room;
  const int32_t error = file->Read(buffer, &got);
  (void)file->Close(0);
  file->Dispose();
  if (error != 0 && error != fsErrEOF) return 0;
  *length = got;
  return 1;
}

// A failed save is reported and not returned, so CryptInit goes on with the key it holds in
// memory.
void SaveServerKeys(const uint8_t* buffer, int32_t length) {
  int32_t error = 0;
  CFile* file = ServerFolderFile(kKeyFileName, &error);
  if (file != nullptr) {
    error = file->Exists() ? ZQReplaceFileContents(file, buffer, uint32_t(length))
                           : WriteNewKeyFile(buffer, length);
    file->Dispose();
  }
  if (error != 0) ReportErr("The server key could not be saved", error);
}

void CryptFreeData() {
  if (gServerKey == nullptr) return;
  FreeRSAKey(gServerKey);
  gServerKey = nullptr;
  Wipe(&gServerKeyData, sizeof gServerKeyData);
}

// Freeing first lets this be called again without losing the earlier handle.
int CryptInit() {
  CryptFreeData();
  uint8_t buffer[kSavedKeyRoom] = {};
  tSavedKeyData data = {};
  int32_t length = 0;
  int result = 0;
  if (GetServerKeys(buffer, kSavedKeyRoom, &length) != 0) {
    UnpackSavedKeyData(buffer, length, &data);
    Wipe(buffer, sizeof buffer);
    gServerKey = SavedKeyDataToRSAHandle(data);
    // A key file that was read but yields no key ends in 1007; no new key is generated in its
    // place.
    if (gServerKey == nullptr) result = 1007;
  } else {
    Report("Generating secure encryption keys...");
    gServerKey = GenerateRSAKey(1024, 65537);
    if (gServerKey == nullptr || RSAHandleToSavedKeyData(gServerKey, &data) != 0) {
      result = 1007;
    } else {
      const int32_t packed = PackSavedKeyData(data, buffer, kSavedKeyRoom);
      SaveServerKeys(buffer, packed);
      Wipe(buffer, sizeof buffer);
    }
  }
  if (result != 0) {
    FreeRSAKey(gServerKey);
    gServerKey = nullptr;
  } else {
    if (dbg >= 5) {
      ZQprintf("Dumping loaded key data from struct and handle:\n");
      DumpKeyDataToConsole(&data);
      DumpKeyHandleToConsole(gServerKey);
    }
    // Only the exponent e and the modulus n are kept; d, p and q go with the wipe of data below.
    for (int part : {kRSAPartE, kRSAPartN}) gServerKeyData.parts[part] = data.parts[part];
  }
  Wipe(&data, sizeof data);
  return result;
}

void DumpKeyDataToConsole(const tSavedKeyData* data) {
  if (data == nullptr) {
    ZQprintf("ERR outputting RSA handle data to console: tSavedKeyData was NULL\n");
    return;
  }
  ZQprintf("RSA Handle Dump\n===============\n");
  const struct {
    char letter;
    int part;
  } order[] = {{'e', kRSAPartE}, {'n', kRSAPartN}, {'d', kRSAPartD}, {'p', kRSAPartP},
               {'q', kRSAPartQ}};
  for (const auto& o : order) DumpPart(o.letter, data->parts[o.part]);
}

// Converts the handle back into its parts, so that its digests can be compared with those of the
// loaded data.
void DumpKeyHandleToConsole(const tRSAKey* key) {
  tSavedKeyData data;
  if (RSAHandleToSavedKeyData(key, &data) != 0) {
    ZQprintf(
        "ERR outputting RSA handle data to console: Handle could not be converted to "
        "SavedKeyData\n");
    return;
  }
  DumpKeyDataToConsole(&data);
  Wipe(&data, sizeof data);
}
