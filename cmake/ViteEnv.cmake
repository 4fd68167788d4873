# Records which VITE_* variables the environment sets, and a digest of each
# value (never the value: a map token has no business in the build folder), in
# the stamp file the front-end build depends on. The stamp is rewritten only
# when that record changes, so setting, changing or clearing one of them (for
# example VITE_MAPBOX_ACCESS_TOKEN) rebuilds the front end at the next build,
# and an unchanged environment rebuilds nothing.
# Usage: cmake -DSTAMP=<file> -P ViteEnv.cmake
execute_process(COMMAND "${CMAKE_COMMAND}" -E environment OUTPUT_VARIABLE environment)
string(REGEX MATCHALL "(^|\n)VITE_[A-Za-z0-9_]*=" assignments "${environment}")
set(names "")
foreach(assignment IN LISTS assignments)
  string(REGEX REPLACE "^\n?(VITE_[A-Za-z0-9_]*)=$" "\\1" name "${assignment}")
  list(APPEND names "${name}")
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
set(record "")
foreach(name IN LISTS names)
  string(SHA256 digest "$ENV{${name}}")
  string(APPEND record "${name} ${digest}\n")
endforeach()
set(previous "")
if(EXISTS "${STAMP}")
  file(READ "${STAMP}" previous)
endif()
if(NOT previous STREQUAL record OR NOT EXISTS "${STAMP}")
  file(WRITE "${STAMP}" "${record}")
endif()
