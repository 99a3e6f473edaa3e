# Writes the man pages with the tool's own `gen -m` into DIR, emptied first so
# that a command that went away leaves no page behind, and beside each page
# its gzip-compressed copy, which is what is installed (Debian policy: gzip
# -9n, so that the same page always packs to the same bytes); then touches
# STAMP.
# cmake -DTOOL=<zvelkctl> -DGZIP=<gzip> -DDIR=<dir> -DSTAMP=<file> -P gen_man_pages.cmake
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
file(GLOB pages ${DIR}/*.3)
foreach(page ${pages})
  execute_process(
    COMMAND ${GZIP} -9nkf ${page}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${GZIP} -9nkf ${page}: ${status}")
  endif()
endforeach()
file(TOUCH ${STAMP})
