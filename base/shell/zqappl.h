// What the library calls of the server engine above it. The server fills these in (through
// ZQSetApplServices) before the program's start-up runs; until then each answers as the server
// would before it has started.
#pragma once

#include <cstdint>

struct tZQApplServices {
  // The server's main routine: the whole life of the server runs inside it.
  void (*ApplMain)();
  // Lets the tasks run while a modal piece of the console waits.
  void (*ZQAppIdle)();
  // A console command; always answers 1.
  int (*ZQCommand)(int32_t id, int32_t value, void* data);
};

// Installs the server's services; null members keep the library's own answers.
void ZQSetApplServices(const tZQApplServices& services);

// The calls the library makes. Without a server: ApplMain returns at once, ZQAppIdle does nothing
// and ZQCommand answers 1.
void ZQCallApplMain();
void ZQCallAppIdle();
int ZQCallCommand(int32_t id, int32_t value, void* data);
