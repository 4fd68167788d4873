# scripts/run.sh builds the program a user runs. It configures its own folder,
# apart from the test command's, with the throw-away update signing key named
# off, and builds and starts the program of that same folder.
# Usage: cmake -DSOURCE=<source folder> -P run_script_test.cmake
file(READ "${SOURCE}/scripts/run.sh" run)
file(READ "${SOURCE}/scripts/test.sh" test)

# The folder after "-B" on the script's configure line(s), which may be continued.
function(configured_folder script name out)
  string(REGEX REPLACE "\\\\\n" " " joined "${script}")
  string(REGEX MATCHALL "cmake -S [^\n]*" configures "${joined}")
  list(LENGTH configures count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${name}: expected one configure line, found ${count}")
  endif()
  if(NOT configures MATCHES " -B ([^ ]+)")
    message(FATAL_ERROR "${name}: the configure line names no build folder: ${configures}")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  set(${out}_line "${configures}" PARENT_SCOPE)
endfunction()

configured_folder("${run}" run.sh run_folder)
configured_folder("${test}" test.sh test_folder)
if(NOT run_folder_line MATCHES " -DQUORVEL_UPDATE_TEST_KEY=OFF( |$)")
  message(FATAL_ERROR "run.sh configures without turning the throw-away update key off: ${run_folder_line}")
endif()
if(run_folder STREQUAL test_folder)
  message(FATAL_ERROR "run.sh shares the test command's build folder ${test_folder}")
endif()
if(NOT run MATCHES "cmake --build ${run_folder} " OR NOT run MATCHES "exec \\./${run_folder}/quorvel-weather")
  message(FATAL_ERROR "run.sh builds or starts a program outside the folder it configured (${run_folder})")
endif()
