/*
 * One process-wide record, replaced whole on install, holds the optional hooks.
 */
#include "server/requests/changeservices.h"

namespace {

tChangeServices gServices;

}  // namespace

void SetChangeServices(const tChangeServices& services) { gServices = services; }

const tChangeServices& ChangeServices() { return gServices; }
