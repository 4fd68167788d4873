# The release public key the updater checks installer signatures against.
#
# A release build names the maker's key:
#   -DQUORVEL_UPDATE_SIGNING_KEY=/path/to/release-ed25519-public.pem
# Without one, configure makes a throw-away Ed25519 pair in the build folder.
# Its private half never leaves the build folder: only the tests use it, to sign
# the releases their fake download server offers.
set(QUORVEL_UPDATE_SIGNING_KEY "" CACHE FILEPATH
    "PEM file of the release public key (Ed25519) that installer signatures must verify against")

set(QUORVEL_UPDATE_TEST_PRIVATE_KEY "")
if(QUORVEL_UPDATE_SIGNING_KEY)
  set(QUORVEL_UPDATE_PUBLIC_KEY_FILE ${QUORVEL_UPDATE_SIGNING_KEY})
else()
  set(key_folder ${CMAKE_BINARY_DIR}/update-signing)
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
  message(STATUS "Update signing: throw-away key in ${key_folder} (name the release key with QUORVEL_UPDATE_SIGNING_KEY)")
endif()

# quorvel::embedded::update_signing_public_key()
embed_text_file(${QUORVEL_UPDATE_PUBLIC_KEY_FILE} update_signing_public_key
                ${CMAKE_BINARY_DIR}/generated/update_signing_public_key.cpp)
