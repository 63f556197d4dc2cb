# The tests that run tasks or worker threads or switch tasks, as gtest filter patterns: CTest gives
# them the label "threads" (threads.cmake), scripts/test runs them repeatedly so that a race shows
# before it lands, and the shards of label "batch" leave them out. Every test of the programs in
# QVS_THREADS_PROGRAMS is one of them. The programs in QVS_UNBATCHED_PROGRAMS run each test in a
# process of its own (the console window's tests share one application object, the crash tests
# fault on purpose), so they have no shards.
set(QVS_THREADS_PROGRAMS task_tests)
set(QVS_UNBATCHED_PROGRAMS ui_tests crash_tests)
# Tests that run in a process of their own, outside the shards: each fails after some other test
# of its program in one process (the privilege-group table is loaded once a process).
set(QVS_OWN_PROCESS_TESTS "PGForms.FormsInTheGroupFolderLoadAtStartUp")
# Tests that take tens of seconds (a server killed at every step of a write, reminders waiting for
# their minute, models run over thousands of changes): each runs in a process of its own and
# starts before the others (threads.cmake gives them a higher cost), so that none of them is the
# last to end.
set(QVS_LONG_TESTS
    "MTACrashRun.*" "AlarmQueueRun.*" "HomeServerUnset.*" "CalendarRun.*" "DeliverCrashTest.*"
    "CacheModes/ODModel.*" "ChangesRun.CreateSetMoveCopyLinkDeleteAndRestore" "CrashRun.*"
    "SerialRun.*" "ODRebuild.KilledAtEachStep*" "HomeServerFresh.*" "CrashReport.ReportFilesRotate"
    "CrashReport.KilledWhileRotating*" "HomeServerPull*")
list(APPEND QVS_OWN_PROCESS_TESTS ${QVS_LONG_TESTS})
set(QVS_THREADS_TESTS
    "PlatformOverlapped.*" "ZQPrintfRules.ThreadsFormat*" "*ZQFileAsync*" "*ZQFileWorker*"
    "*QVPWorker*" "QVPLookupTasks.*" "OFRLocks.*" "ServerSeams.HeadlessServer*"
    "Points/FidMirrorAtAPoint.*" "FidMirrorTest.ResyncCopiesThroughTheHandle*" "NewIDsTasks.*"
    "ItemTasks.*" "DocTasks.*" "CopyTasks.*" "RenumberTasks.*" "ItemUpdateTasks.*"
    "TypedFolderTasks.*" "ResetLineTest.*" "HoldTasks.*" "DeliverTasks.*" "ServiceRequests.*"
    "DropoutMonitor.*" "PipeWakeTest.*"
    # Crash reports of faults inside tasks, after a task switch, and read by a watchdog thread.
    "CrashReport.FaultInATask*" "CrashReport.PreviousTask*" "ZQTaskGetContextTest.*"
    # The directory's reader and writer tasks.
    "*ODTasks.*" "*ODFlushInChange.*"
    # The post-office administration's checks racing sessions' tasks.
    "AuditTasks.*" "StoreAuditTasks.*" "UserTasks.*"
    # Extensions that yield inside their calls while another task's extension faults.
    "DBYieldTasks.*")
