// The gateway client in the gateway runs: a run's client is opened, stepped, fed the replies of
// its link, asked to end and closed through these.
//
// Threads: the session task of the run.
#pragma once

// Installs the client into the gateway runs' services (the connection's opening stays as it is).
void InstallGatewayClient();
// Installs the scan of the peer's folders and the inbound builder behind it into the client.
void InstallGatewayBuilder();
