# Fails when a temporary file named like ours (DESCRIPTOR-XXXXXXXX.tmp) is left in DIR.
file(GLOB_RECURSE left "${DIR}/*-????????.tmp")
if(left)
  message(FATAL_ERROR "temporary files left behind: ${left}")
endif()
message(STATUS "no temporary files left in ${DIR}")
