# Read by CTest after the discovered tests are defined: the tests that run tasks, worker threads
# or task switches get the label "threads" (scripts/test runs them repeatedly, so that a race
# shows before it lands). A test program's tests are in <program>_TESTS.
foreach(_test IN LISTS task_tests_TESTS)
  set_tests_properties("${_test}" PROPERTIES LABELS threads)
endforeach()
set(_threaded "^PlatformOverlapped\\." "^ZQPrintfRules\\.ThreadsFormat" ZQFileAsync ZQFileWorker
    QVPWorker "^OFRLocks\\.")
list(JOIN _threaded "|" _threaded)
foreach(_test IN LISTS platform_tests_TESTS base_tests_TESTS file_tests_TESTS
                       transport_tests_TESTS store_tests_TESTS)
  if(_test MATCHES "${_threaded}")
    set_tests_properties("${_test}" PROPERTIES LABELS threads)
  endif()
endforeach()
