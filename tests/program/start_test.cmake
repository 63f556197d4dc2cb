# Starts the program on a fresh home folder (no post office yet) with DEBUG on and an old log in
# place, and checks that it says the store is not installed, exits 1, sets the old log aside and
# writes a log with CR LF line ends.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/QVSZEL.INI "[QVSetup]\r\nDEBUG=1\r\n")
file(WRITE ${WORK}/QVSZEL.LOG "earlier run\r\n")
set(ENV{QVSZEL_HOME} ${WORK})
# Headless even on a desktop: the program prints to standard output and ends.
set(ENV{QVSZEL_HEADLESS} 1)
execute_process(COMMAND ${QVSZEL} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "qvszel exited with ${rc}: ${out} ${err}")
endif()
if(NOT out MATCHES "The Orvanta Selvo Store is not properly installed")
  message(FATAL_ERROR "no start-up alert on the console: ${out}")
endif()
if(NOT out MATCHES "Orvanta Selvo 8.0 \\(Build 231\\)")
  message(FATAL_ERROR "no product line on the console: ${out}")
endif()
# Compared as hexadecimal so the CR LF line ends are checked byte for byte.
file(READ ${WORK}/QVSZEL.OLD old HEX)
if(NOT old STREQUAL "6561726c6965722072756e0d0a")  # "earlier run" CR LF
  message(FATAL_ERROR "previous log not kept: '${old}'")
endif()
file(READ ${WORK}/QVSZEL.LOG text HEX)
# "Orvanta Selvo 8.0 (Build 231)" CR LF first, then the alert's line
if(NOT text MATCHES "^4f7276616e74612053656c766f20382e3020284275696c6420323331290d0a5b")
  message(FATAL_ERROR "unexpected log: '${text}'")
endif()
