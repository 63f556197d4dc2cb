# Read by CTest after the discovered tests are defined: the tests that run tasks, worker threads
# or task switches get the label "threads" (scripts/test runs them repeatedly, so that a race
# shows before it lands). A test program's tests are in <program>_TESTS.
foreach(_test IN LISTS task_tests_TESTS)
  set_tests_properties("${_test}" PROPERTIES LABELS threads)
endforeach()
set(_threaded "^PlatformOverlapped\\." "^ZQPrintfRules\\.ThreadsFormat" ZQFileAsync ZQFileWorker
    QVPWorker "^QVPLookupTasks\\." "^OFRLocks\\." "^ServerSeams\\.HeadlessServer" "^Points/FidMirrorAtAPoint\\."
    "^FidMirrorTest\\.ResyncCopiesThroughTheHandle" "^NewIDsTasks\\." "^ItemTasks\\." "^DocTasks\\." "^CopyTasks\\." "^RenumberTasks\\."
    "^ItemUpdateTasks\\." "^TypedFolderTasks\\." "^ResetLineTest\\." "^HoldTasks\\."
    "^DeliverTasks\\." "^ServiceRequests\\." "^DropoutMonitor\\." "^PipeWakeTest\\.")
list(JOIN _threaded "|" _threaded)
foreach(_test IN LISTS platform_tests_TESTS base_tests_TESTS zqfile_tests_TESTS
                       transport_tests_TESTS store_tests_TESTS server_tests_TESTS
                       messaging_tests_TESTS)
  if(_test MATCHES "${_threaded}")
    set_tests_properties("${_test}" PROPERTIES LABELS threads)
  endif()
endforeach()
# Crash reports of faults inside tasks, after a task switch, and read by a watchdog thread.
foreach(_test IN LISTS crash_tests_TESTS)
  if(_test MATCHES "^CrashReport\\.(FaultInATask|PreviousTask)|^ZQTaskGetContextTest\\.")
    set_tests_properties("${_test}" PROPERTIES LABELS threads)
  endif()
endforeach()
# The directory's reader and writer tasks.
foreach(_test IN LISTS postoffice_tests_TESTS)
  if(_test MATCHES "ODTasks\\.|ODFlushInChange\\.")
    set_tests_properties("${_test}" PROPERTIES LABELS threads)
  endif()
endforeach()
# The post-office administration's checks racing sessions' tasks.
foreach(_test IN LISTS poadmin_tests_TESTS)
  if(_test MATCHES "^AuditTasks\\.|^StoreAuditTasks\\.|^UserTasks\\.")
    set_tests_properties("${_test}" PROPERTIES LABELS threads)
  endif()
endforeach()
