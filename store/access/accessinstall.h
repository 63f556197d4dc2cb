// Installs the access computation into the store's services (store/object/objservices.h): the
// space check of creates, recycled message files, a conference's settings when it opens, and
// SetAccess for the opens that compute rights. Called at start-up after SetObjServices; keeps the
// other members as they are.
#pragma once

void InstallAccessServices();
