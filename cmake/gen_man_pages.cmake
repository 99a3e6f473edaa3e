# Writes the man pages with the tool's own `gen -m` into DIR, emptied first so
# that a command that went away leaves no page behind, then touches STAMP.
# cmake -DTOOL=<zvelkctl> -DDIR=<dir> -DSTAMP=<file> -P gen_man_pages.cmake
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
execute_process(
  COMMAND ${TOOL} gen -m
  WORKING_DIRECTORY ${DIR}
  RESULT_VARIABLE status
  OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TOOL} gen -m: ${status}")
endif()
file(TOUCH ${STAMP})
