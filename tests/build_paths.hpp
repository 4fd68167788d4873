#pragma once
// Where the tests find what the build made and the source tree they came from:
// the folder of the sources, the headless host, the front end's build output, and
// (when this build has them) the throw-away update signing key and the desktop
// program. The paths are defined in one source generated in the build folder
// (tests/CMakeLists.txt), not passed as compile definitions, so that every other
// test object is the same in each clone of the tree and a compiler cache shares it.
// Constant-initialised: readable from any static initialiser.

namespace quorvel::test::build_paths {

extern const char* const source_dir;
extern const char* const ipc_host;
extern const char* const front_end_dir;
#ifdef QUORVEL_HAS_UPDATE_TEST_KEY
extern const char* const update_test_private_key;
#endif
#ifdef QUORVEL_HAS_DESKTOP_PROGRAM
extern const char* const desktop_program;
#endif

// Whether this build's programs trust the throw-away update signing key; their
// runtime information then says so.
#ifdef QUORVEL_HAS_UPDATE_TEST_KEY
inline constexpr bool trusts_update_test_key = true;
#else
inline constexpr bool trusts_update_test_key = false;
#endif

}  // namespace quorvel::test::build_paths

#define QUORVEL_SOURCE_DIR (::quorvel::test::build_paths::source_dir)
#define QUORVEL_IPC_HOST_PATH (::quorvel::test::build_paths::ipc_host)
#define QUORVEL_FRONT_END_DIR (::quorvel::test::build_paths::front_end_dir)
#ifdef QUORVEL_HAS_UPDATE_TEST_KEY
#define QUORVEL_UPDATE_TEST_PRIVATE_KEY (::quorvel::test::build_paths::update_test_private_key)
#endif
#ifdef QUORVEL_HAS_DESKTOP_PROGRAM
#define QUORVEL_DESKTOP_PATH (::quorvel::test::build_paths::desktop_program)
#endif
