# The front end (web/): a Vite project built with npm into web/dist, packed at
# build time into one blob of Brotli streams that is linked into the programs.
# Its own suites (Vitest, and the browser tests in Chromium) run from CTest
# with the label "web", in the normal build only.

option(QUORVEL_BUILD_WEB "Build the front end (npm in web/) before packing it" ON)
set(QUORVEL_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(QUORVEL_FRONT_END_DIR ${QUORVEL_WEB_DIR}/dist CACHE PATH
    "Folder of the front end's build output that the program carries")
# Build folders configured before the front end existed still name the old stand-in.
if(QUORVEL_FRONT_END_DIR STREQUAL "${QUORVEL_WEB_DIR}/placeholder")
  set(QUORVEL_FRONT_END_DIR ${QUORVEL_WEB_DIR}/dist CACHE PATH
      "Folder of the front end's build output that the program carries" FORCE)
endif()

add_executable(quorvel-page-policy tools/page_policy.cpp)
target_compile_options(quorvel-page-policy PRIVATE -Wall -Wextra)
target_link_libraries(quorvel-page-policy PRIVATE quorvel_core)

set(QUORVEL_BUILDS_WEB OFF)
if(QUORVEL_BUILD_WEB AND QUORVEL_FRONT_END_DIR STREQUAL "${QUORVEL_WEB_DIR}/dist")
  set(QUORVEL_BUILDS_WEB ON)
endif()

if(QUORVEL_BUILDS_WEB)
  find_program(QUORVEL_NPM npm REQUIRED)
  # npm ci again whenever the lock changes (it rewrites node_modules/.package-lock.json);
  # not when scripts/install-deps.sh has just installed the same lock.
  set(QUORVEL_WEB_INSTALLED ${QUORVEL_WEB_DIR}/node_modules/.package-lock.json)
  add_custom_command(
    OUTPUT ${QUORVEL_WEB_INSTALLED}
    COMMAND ${CMAKE_COMMAND} -DNPM=${QUORVEL_NPM} -DWEB_DIR=${QUORVEL_WEB_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/NpmCi.cmake
    WORKING_DIRECTORY ${QUORVEL_WEB_DIR}
    DEPENDS ${QUORVEL_WEB_DIR}/package-lock.json ${QUORVEL_WEB_DIR}/package.json
    COMMENT "Installing the front end's packages"
    USES_TERMINAL)

  file(GLOB_RECURSE QUORVEL_WEB_SOURCES CONFIGURE_DEPENDS ${QUORVEL_WEB_DIR}/src/* ${QUORVEL_WEB_DIR}/public/*
       ${QUORVEL_WEB_DIR}/data/* ${QUORVEL_WEB_DIR}/sounds/*)
  list(FILTER QUORVEL_WEB_SOURCES EXCLUDE REGEX "\\.test\\.ts$")
  file(GLOB QUORVEL_WEB_PAGES CONFIGURE_DEPENDS ${QUORVEL_WEB_DIR}/*.html)
  list(APPEND QUORVEL_WEB_SOURCES ${QUORVEL_WEB_PAGES})
  list(APPEND QUORVEL_WEB_SOURCES ${QUORVEL_WEB_DIR}/vite.config.ts ${QUORVEL_WEB_DIR}/tsconfig.json
       ${QUORVEL_WEB_DIR}/tsconfig.app.json)
  # Vite's own settings files (.env, .env.local, .env.production, ...).
  file(GLOB QUORVEL_WEB_ENV_FILES CONFIGURE_DEPENDS ${QUORVEL_WEB_DIR}/.env*)
  list(APPEND QUORVEL_WEB_SOURCES ${QUORVEL_WEB_ENV_FILES})
  # The VITE_* variables of the environment the build runs in: checked on every
  # build, the stamp changes only when they do (cmake/ViteEnv.cmake).
  set(QUORVEL_VITE_ENV_STAMP ${CMAKE_BINARY_DIR}/generated/vite_env.stamp)
  add_custom_target(quorvel_vite_env
    COMMAND ${CMAKE_COMMAND} -DSTAMP=${QUORVEL_VITE_ENV_STAMP} -P ${CMAKE_SOURCE_DIR}/cmake/ViteEnv.cmake
    BYPRODUCTS ${QUORVEL_VITE_ENV_STAMP}
    COMMENT "Checking the front end's VITE_* build settings")
  set(QUORVEL_FRONT_END_BUILT ${CMAKE_BINARY_DIR}/generated/front_end_built.stamp)
  add_custom_command(
    OUTPUT ${QUORVEL_FRONT_END_BUILT}
    COMMAND ${QUORVEL_NPM} run --silent build
    COMMAND ${CMAKE_COMMAND} -E touch ${QUORVEL_FRONT_END_BUILT}
    WORKING_DIRECTORY ${QUORVEL_WEB_DIR}
    DEPENDS ${QUORVEL_WEB_SOURCES} ${QUORVEL_WEB_INSTALLED} ${QUORVEL_VITE_ENV_STAMP}
    COMMENT "Building the front end"
    USES_TERMINAL)
  set(QUORVEL_FRONT_END_INPUTS ${QUORVEL_FRONT_END_BUILT})

  # Every harness page of the browser tests (web/browser-tests/<folder>/index.html)
  # in one Vite build after the front end's, into web-harness/: the browser
  # tests serve copies of its pages (QUORVEL_HARNESS_PAGES) instead of building
  # them in each test file. They run with the page-policy tool, which pulls it in.
  set(QUORVEL_HARNESS_PAGES_DIR ${CMAKE_BINARY_DIR}/web-harness)
  file(GLOB_RECURSE QUORVEL_HARNESS_SOURCES CONFIGURE_DEPENDS ${QUORVEL_WEB_DIR}/browser-tests/*)
  list(FILTER QUORVEL_HARNESS_SOURCES EXCLUDE REGEX "\\.test\\.ts$")
  set(QUORVEL_HARNESS_PAGES_BUILT ${CMAKE_BINARY_DIR}/generated/harness_pages_built.stamp)
  add_custom_command(
    OUTPUT ${QUORVEL_HARNESS_PAGES_BUILT}
    COMMAND ${QUORVEL_NPM} run --silent build:harness -- ${QUORVEL_HARNESS_PAGES_DIR}
    COMMAND ${CMAKE_COMMAND} -E touch ${QUORVEL_HARNESS_PAGES_BUILT}
    WORKING_DIRECTORY ${QUORVEL_WEB_DIR}
    DEPENDS ${QUORVEL_HARNESS_SOURCES} ${QUORVEL_WEB_SOURCES} ${QUORVEL_FRONT_END_BUILT}
    COMMENT "Building the browser tests' harness pages"
    USES_TERMINAL)
  add_custom_target(quorvel_harness_pages DEPENDS ${QUORVEL_HARNESS_PAGES_BUILT})
  add_dependencies(quorvel-page-policy quorvel_harness_pages)
else()
  file(GLOB_RECURSE QUORVEL_FRONT_END_INPUTS CONFIGURE_DEPENDS ${QUORVEL_FRONT_END_DIR}/*)
endif()

add_executable(quorvel-pack-assets tools/pack_assets.cpp)
target_compile_options(quorvel-pack-assets PRIVATE -Wall -Wextra)
target_link_libraries(quorvel-pack-assets PRIVATE quorvel_core)
set(QUORVEL_FRONT_END_BLOB ${CMAKE_BINARY_DIR}/generated/front_end_assets.bin)
set(QUORVEL_FRONT_END_INDEX ${CMAKE_BINARY_DIR}/generated/front_end_assets.cpp)
add_custom_command(
  OUTPUT ${QUORVEL_FRONT_END_BLOB} ${QUORVEL_FRONT_END_INDEX}
  COMMAND quorvel-pack-assets ${QUORVEL_FRONT_END_DIR} ${QUORVEL_FRONT_END_BLOB} ${QUORVEL_FRONT_END_INDEX}
  DEPENDS quorvel-pack-assets ${QUORVEL_FRONT_END_INPUTS}
  COMMENT "Packing the front end")
# Alone, never in a unity batch: it names the blob by its path in the build folder.
set_source_files_properties(${QUORVEL_FRONT_END_INDEX} PROPERTIES OBJECT_DEPENDS ${QUORVEL_FRONT_END_BLOB}
                            SKIP_UNITY_BUILD_INCLUSION ON)

if(QUORVEL_BUILDS_WEB AND NOT QUORVEL_SANITIZE)
  enable_testing()
  add_test(NAME web_unit COMMAND ${QUORVEL_NPM} run --silent test WORKING_DIRECTORY ${QUORVEL_WEB_DIR})
  # The command table of the front end against the dispatcher, through the headless host.
  add_test(NAME web_contract COMMAND ${QUORVEL_NPM} run --silent test:contract WORKING_DIRECTORY ${QUORVEL_WEB_DIR})
  # Time limits are safety nets for a hung run, set for a loaded two-core machine.
  set_tests_properties(web_unit web_contract PROPERTIES LABELS web TIMEOUT 1800)
  # The unit suite's workers wait on its one main process, which transforms
  # every module they load and must answer each call within a minute. Beside
  # the browser suite and the real-window sessions (load average 36 on eight
  # cores) it fell behind that; alone it takes two and a half minutes. So it
  # runs first, by itself.
  set_tests_properties(web_unit PROPERTIES RUN_SERIAL TRUE COST 2000)
  set_tests_properties(web_contract PROPERTIES ENVIRONMENT "QUORVEL_IPC_HOST=$<TARGET_FILE:quorvel-ipc-host>")
  # The browser suite is the longest. Its cost is CPU, not waiting: a page
  # costs several seconds of CPU to load, and a map page draws every frame it
  # animates in software (SwiftShader; the tests' pages draw at most ten frames
  # a second). Each file reports its wall and CPU time ("[file cost]";
  # scripts/test-times.py lists them after the pass). Alone, a file keeps a
  # little over one core busy and waits on its pages' timers and fakes for the
  # rest; crowded, files cost far more: an animated page's frames are paid by
  # the second, and a file that waits its turn for a core takes more seconds.
  # So the suite runs one file per two cores the tests may use, and at least
  # two (QUORVEL_TEST_CORES; scripts/test.sh passes what `nproc` counts): on
  # two cores one file at a time left a third of the CPU idle. One run deals
  # the files to its workers as they free up, costliest first, so no worker is
  # left with a long tail at the end (fixed shards were: one ran alone for
  # twenty minutes on two cores). CTest counts two slots per file, and the pass
  # has two slots more than cores (scripts/test.sh). The real-window sessions
  # (tests/CMakeLists.txt) start first and take a slot each: from four cores on
  # they run beside the suite in the two slots left; on two cores the suite's
  # slots are all there are, so it starts after them (beside two files and the
  # sanitizer builds, a session there waited past its own limit). On two cores
  # the suite takes 29 minutes, two files at a time (47 one at a time); on
  # eight cores 19 minutes, four at a time. The limit is a net for a hung run
  # only, CI's own 90 minutes.
  set(QUORVEL_TEST_CORES "" CACHE STRING "Cores the tests may use (empty: every core of this machine)")
  if(QUORVEL_TEST_CORES)
    set(test_cores ${QUORVEL_TEST_CORES})
  else()
    cmake_host_system_information(RESULT test_cores QUERY NUMBER_OF_LOGICAL_CORES)
  endif()
  math(EXPR QUORVEL_BROWSER_WORKERS "${test_cores} / 2")
  if(QUORVEL_BROWSER_WORKERS LESS 2)
    set(QUORVEL_BROWSER_WORKERS 2)
  endif()
  math(EXPR browser_slots "${QUORVEL_BROWSER_WORKERS} * 2")
  add_test(NAME web_browser COMMAND ${QUORVEL_NPM} run --silent test:browser WORKING_DIRECTORY ${QUORVEL_WEB_DIR})
  set_tests_properties(web_browser PROPERTIES LABELS web
    ENVIRONMENT "QUORVEL_PAGE_POLICY_TOOL=$<TARGET_FILE:quorvel-page-policy>;QUORVEL_HARNESS_PAGES=${QUORVEL_HARNESS_PAGES_DIR};QUORVEL_BROWSER_WORKERS=${QUORVEL_BROWSER_WORKERS}"
    COST 1000 PROCESSORS ${browser_slots} TIMEOUT 5400)
endif()
