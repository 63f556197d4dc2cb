/*
 * Keeps one static set of retrieval services, which SetRetrServices replaces as a whole.
 */
#include "store/retrieve/retrservices.h"

namespace {
tRetrServices gServices;
}  // namespace

void SetRetrServices(const tRetrServices& services) { gServices = services; }

const tRetrServices& RetrServices() { return gServices; }
