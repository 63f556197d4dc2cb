// The logged-in session as the access computation of the object store sees it: its rights, its
// user's directory entry (for access-list entries naming the user's groups) and its disk quota.
//
// Threads: the task thread only.
#pragma once

struct tAccessSession;

// Describes the current session (sgd); a system task (no session) is described as none.
void DescribeAccessSession(tAccessSession* session);
