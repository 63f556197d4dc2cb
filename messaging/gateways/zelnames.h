// What the home server says about names on this post office: the owner's name as the home
// server knows it (the session data it sends at each login of the home-server gateway), and the
// names this post office does not know, which are addressed through the home-server gateway.
//
// Threads: the task thread, in the session's own task.
#pragma once

#include <cstdint>

struct tClientRec;

// The most a typed address and a name part hold here.
constexpr int kZELAddressMost = 200;
constexpr int kZELNameMost = 23;

// The names the home server's session data carry (length-prefixed texts).
struct tZELSessionNames {
  uint8_t firstName[32] = {0};  // at most 31 characters
  uint8_t initials[4] = {0};    // at most 3
  uint8_t lastName[32] = {0};   // at most 31
};
// Reads the names from an object-data reply (host order, a whole reply record): true for the
// session data (object -3, form data), false for anything else.
bool ZELSessionNames(const uint8_t* reply, tZELSessionNames* names);

// An object-data reply of the home server (host order, a whole reply record) in its character
// set: the session data (object -3) carry the owner's first and last name and initials; when
// they differ from the owner's entry here, the entry takes them and logged-in sessions are told.
// Replies for any other object, data without a last name and a post office without an owner
// change nothing. Trouble is
// reported ("ZEL: Verify user name", "ZEL: Update user name").
void ZELHandleSessionData(const uint8_t* reply, uint16_t charset);

// A typed name that the directory did not find, split at its last comma: *hadAddress tells that
// there was an address part, which is in `address` (length-prefixed, at most 200 characters),
// the rest in `name` (at most 23). When the home-server gateway takes such names (the system
// profile's "unknown names" for a plain name, "unknown sites" for one with an address part, or
// an address part meant for the Internet services account), the name becomes an exact match
// (*match 1, *hadAddress 1) of the gateway's entry in *entry: a plain name moves into the
// address and the gateway's name becomes the name part; with an address part the entry is a
// route (kind 10) named by the name part. Anything else is left as it was. Always 0.
int ZELValidateName(int32_t* hadAddress, uint8_t* address, uint8_t* name, int32_t* match,
                    tClientRec* entry);
