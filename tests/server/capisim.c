/* Preloaded into the real program and the command-line client by the ISDN run tests: takes the
 * place of libcapi20's calls that reach a CAPI implementation, with one controller ("Simline")
 * whose messages travel over the test's socket (QVS_CAPISIM, a sequenced-packet socket): each
 * message put is one packet (a DATA_B3_REQ followed by its data), each packet received is one
 * message (a DATA_B3_IND followed by its data, its data pointer set here as libcapi20 sets it).
 * libcapi20 still encodes and decodes every message. Built without the sanitizers. */
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static int gSocket = -1;
static unsigned char gReceived[8192];

static int Connected(void) {
  if (gSocket >= 0) return 1;
  const char* path = getenv("QVS_CAPISIM");
  if (path == NULL || strlen(path) >= sizeof(((struct sockaddr_un*)0)->sun_path)) return 0;
  int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  strcpy(address.sun_path, path);
  if (connect(s, (struct sockaddr*)&address, sizeof address) != 0) {
    close(s);
    return 0;
  }
  gSocket = s;
  return 1;
}

static unsigned Word(const unsigned char* m, int at) { return m[at] | (unsigned)m[at + 1] << 8; }

unsigned capi20_isinstalled(void) { return Connected() ? 0 : 0x1009; }

unsigned capi20_get_profile(unsigned controller, unsigned char* buffer) {
  memset(buffer, 0, 64);
  if (!Connected()) return 0x1009;
  buffer[0] = 1;
  if (controller == 1) buffer[2] = 2;
  return controller <= 1 ? 0 : 0x2002;
}

unsigned char* capi20_get_manufacturer(unsigned controller, unsigned char* buffer) {
  (void)controller;
  strcpy((char*)buffer, "Simline");
  return buffer;
}

unsigned capi20_register(unsigned connections, unsigned blocks, unsigned size, unsigned* id) {
  (void)connections, (void)blocks, (void)size;
  if (!Connected()) return 0x1009;
  *id = 1;
  return 0;
}

unsigned capi20_release(unsigned id) {
  (void)id;
  return 0;
}

unsigned capi20_put_message(unsigned id, unsigned char* message) {
  (void)id;
  if (!Connected()) return 0x1009;
  unsigned char packet[8192];
  const unsigned length = Word(message, 0);
  if (length > 512) return 0x1101;
  memcpy(packet, message, length);
  size_t total = length;
  if (message[4] == 0x86 && message[5] == 0x80) {
    uint64_t at = 0;
    if (length >= 30) memcpy(&at, message + 22, 8);
    else {
      uint32_t at32;
      memcpy(&at32, message + 12, 4);
      at = at32;
    }
    const unsigned dataLength = Word(message, 16);
    if (dataLength > sizeof packet - length) return 0x1101;
    memcpy(packet + length, (const void*)(uintptr_t)at, dataLength);
    total += dataLength;
  }
  return send(gSocket, packet, total, MSG_NOSIGNAL) == (ssize_t)total ? 0 : 0x1108;
}

unsigned capi20_get_message(unsigned id, unsigned char** message) {
  (void)id;
  if (!Connected()) return 0x1009;
  const ssize_t got = recv(gSocket, gReceived, sizeof gReceived, MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0x1104;
  if (got < 8) return 0x1108;
  if (gReceived[4] == 0x86 && gReceived[5] == 0x82 && Word(gReceived, 0) >= 30) {
    const uint64_t at = (uintptr_t)(gReceived + Word(gReceived, 0));
    const uint32_t at32 = (uint32_t)at;
    memcpy(gReceived + 12, &at32, 4);
    memcpy(gReceived + 22, &at, 8);
  }
  *message = gReceived;
  return 0;
}
