// The slot walk of the composition root's test: the slots by name, true when the server
// installed its own routine.
#pragma once

#include <map>
#include <string>

using tSlots = std::map<std::string, bool>;

// Every member of a walked table is a routine; a member added later must be named in the walk.
#define WALKED(table, members) \
  static_assert(sizeof(table) == (members) * sizeof(void*), #table " has a member not walked")

#define SLOT(table, current, member) \
  slots[#table "." #member] = (current).member != table{}.member

// A slot whose default is its owner's own routine, the one the server runs (replaced only by
// tests): it reads as served while it holds that default, and as not served when anything else
// was put there.
#define OWN_SLOT(table, current, member) \
  slots[#table "." #member] = (current).member == table{}.member

// The tables whose headers are walked in a file of their own.
void WalkMoreTables(tSlots& slots);
