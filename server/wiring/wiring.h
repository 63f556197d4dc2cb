// The server's composition root: every service the libraries below the engine take from it (and
// from each other) is installed here, in one place, before the server starts.
//
// Threads: the main thread, once, before any task exists.
#pragma once

// Installs every service: the library's and the kernel's hooks, the object store's and the
// post-office administration's services, the engine's request handlers and the program's run.
void InstallServices();

// The parts of InstallServices that the object store and the administration take (the tests of
// those parts install them alone).
void InstallStoreServices();

// The folder-tree copies' services (their header's names meet the tree deletion's, so they are
// installed from a file of their own): the organisational group's name of the substitutions.
void InstallTreeCopyNames();

// The new-mail notify table and the service sessions: registrations and notices through the UDP
// listener, deliveries and read states, the directory service's login check.
void InstallNoticesAndServiceSessions();
// The extensions' transactions: logins through an authenticating extension, statistics events
// to subscribers, the helper application setup and helper documents, faceless transactions at
// init. Installed after the retrieval pass, which it wraps.
void InstallExtensionTransactions();

// The container rules: their compilation, their runs at deliveries and deletes, their forwards,
// scripts and addresses.
void InstallContainerRules();

// Addressing: the address books' services and what name validation takes from the gateways.
void InstallAddressing();

// What the store and the administration take from messaging beside the rest: the administrator's
// notices, deliveries during audits, the home-server gateway's status, the service folders' list
// columns, the mailbox quota, auto-addressing, entries in use, the system profile form sent
// unasked, model folders marked by new items. Installed last (it wraps the store's item adding).
void InstallMessagingChecks();

// The administrator's configuration documents: the statistics form of the start-up load, and
// the saved documents the close hands on (statistics, groups, gateways, multi-site set-up,
// helper applications).
void InstallAdminFormProcessing();
