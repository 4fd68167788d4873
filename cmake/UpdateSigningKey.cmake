# The release public key the updater checks installer signatures against.
#
# A release build names the maker's key:
#   -DQUORVEL_UPDATE_SIGNING_KEY=/path/to/release-ed25519-public.pem
# Without one, the build carries no key and refuses every update installation
# ("更新签名公钥尚未配置"): it could verify nothing a release signed.
#
# Test builds that exercise a whole installation ask for a throw-away key:
#   -DQUORVEL_UPDATE_TEST_KEY=ON
# Configure then makes an Ed25519 pair in the build folder, the build trusts
# its public half, and the tests sign their fake releases with the private
# half. Such a build must never be shipped: its private key is not a secret.
set(QUORVEL_UPDATE_SIGNING_KEY "" CACHE FILEPATH
    "PEM file of the release public key (Ed25519) that installer signatures must verify against")
option(QUORVEL_UPDATE_TEST_KEY
       "Test builds only: trust a throw-away update signing key made in the build folder" OFF)

set(QUORVEL_UPDATE_TEST_PRIVATE_KEY "")
set(QUORVEL_UPDATE_KEY_IS_THROW_AWAY false)
set(key_folder ${CMAKE_BINARY_DIR}/update-signing)
if(QUORVEL_UPDATE_SIGNING_KEY)
  set(QUORVEL_UPDATE_PUBLIC_KEY_FILE ${QUORVEL_UPDATE_SIGNING_KEY})
  message(STATUS "Update signing: release key ${QUORVEL_UPDATE_SIGNING_KEY}")
elseif(QUORVEL_UPDATE_TEST_KEY)
  set(private_key ${key_folder}/throw-away-ed25519-private.pem)
  set(public_key ${key_folder}/throw-away-ed25519-public.pem)
  if(NOT EXISTS ${private_key} OR NOT EXISTS ${public_key})
    find_program(OPENSSL_PROGRAM openssl REQUIRED)
    file(MAKE_DIRECTORY ${key_folder})
    execute_process(COMMAND ${OPENSSL_PROGRAM} genpkey -algorithm ed25519 -out ${private_key}
                    RESULT_VARIABLE made_private)
    execute_process(COMMAND ${OPENSSL_PROGRAM} pkey -in ${private_key} -pubout -out ${public_key}
                    RESULT_VARIABLE made_public)
    if(NOT made_private EQUAL 0 OR NOT made_public EQUAL 0)
      message(FATAL_ERROR "could not make the throw-away update signing key in ${key_folder}")
    endif()
    file(CHMOD ${private_key} PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()
  set(QUORVEL_UPDATE_PUBLIC_KEY_FILE ${public_key})
  set(QUORVEL_UPDATE_TEST_PRIVATE_KEY ${private_key})
  set(QUORVEL_UPDATE_KEY_IS_THROW_AWAY true)
  message(WARNING "Update signing: this TEST build trusts the throw-away key in ${key_folder}, "
                  "whose private half lies beside it. Never ship this build.")
else()
  set(QUORVEL_UPDATE_PUBLIC_KEY_FILE ${key_folder}/no-release-key.pem)
  file(MAKE_DIRECTORY ${key_folder})
  file(WRITE ${QUORVEL_UPDATE_PUBLIC_KEY_FILE} "")
  message(WARNING "Update signing: no release key named (QUORVEL_UPDATE_SIGNING_KEY); "
                  "this build refuses to install updates.")
endif()

# quorvel::embedded::update_signing_public_key()
embed_text_file(${QUORVEL_UPDATE_PUBLIC_KEY_FILE} update_signing_public_key
                ${CMAKE_BINARY_DIR}/generated/update_signing_public_key.cpp)
# Alone, never in a unity batch: a test build's throw-away key differs in every build
# folder, and a batch holding it would miss the compiler cache for all its sources.
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/update_signing_public_key.cpp PROPERTIES
                            SKIP_UNITY_BUILD_INCLUSION ON)

# quorvel::embedded::update_signing_key_is_throw_away: whether the key above is
# the throw-away one, so that such a build says so in its version details. In
# a source of its own, so that switching the option rebuilds this one object.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/generated/update_signing_key_kind.cpp CONTENT
"namespace quorvel::embedded {
extern const bool update_signing_key_is_throw_away;
const bool update_signing_key_is_throw_away = ${QUORVEL_UPDATE_KEY_IS_THROW_AWAY};
}  // namespace quorvel::embedded
")
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/update_signing_key_kind.cpp PROPERTIES
                            SKIP_UNITY_BUILD_INCLUSION ON)
