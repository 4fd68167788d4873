# Runs `npm ci` in the front end's folder unless its packages are already those of
# the lock (npm rewrites node_modules/.package-lock.json on every install, so that
# file is newer than the lock unless the lock changed since). scripts/install-deps.sh
# installs them the same way, so a fresh build folder does not install them twice.
# Usage: cmake -DNPM=<npm> -DWEB_DIR=<web> -P NpmCi.cmake
# A node_modules that is a link belongs to another checkout (a second work tree
# sharing one install): installing here would wipe that checkout's packages.
if(IS_SYMLINK "${WEB_DIR}/node_modules")
  message(STATUS "web/node_modules is a link to another checkout's packages: not installing them here")
  return()
endif()
set(installed "${WEB_DIR}/node_modules/.package-lock.json")
set(lock "${WEB_DIR}/package-lock.json")
# IS_NEWER_THAN is also true for equal times, so only a strictly newer install counts.
if(EXISTS "${installed}" AND NOT "${lock}" IS_NEWER_THAN "${installed}")
  # The build's own record of the step: newer than package.json too.
  file(TOUCH "${installed}")
  return()
endif()
execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${WEB_DIR}"
                COMMAND_ERROR_IS_FATAL ANY)
