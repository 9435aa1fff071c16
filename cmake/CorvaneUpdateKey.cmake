# corvane_update_key_pem(OUT_VAR PEM_FILE): the "PUBLIC KEY" block of the file at the
# absolute path PEM_FILE in OUT_VAR. A missing file, one that holds a private key, or
# one without the block of a P-256 key stops the configuration: the program must never
# carry a signing key, and a build whose key it cannot use would never update without
# a word. Also runs in script mode (tests/updates/check_update_key.cmake).
function(corvane_update_key_pem out_var pem_file)
  if(NOT EXISTS "${pem_file}")
    message(FATAL_ERROR "Update public key file not found: ${pem_file}")
  endif()
  file(READ "${pem_file}" pem)
  if(pem MATCHES "PRIVATE KEY")
    message(FATAL_ERROR "${pem_file} holds a private key; name the file of its public half "
                        "(openssl ec -in KEY.pem -pubout -out KEY.pub.pem)")
  endif()
  string(REGEX MATCH "-----BEGIN PUBLIC KEY-----[A-Za-z0-9+/=\r\n]+-----END PUBLIC KEY-----" block "${pem}")
  if(block STREQUAL "")
    message(FATAL_ERROR "${pem_file} holds no PEM \"PUBLIC KEY\" block")
  endif()
  # The key's DER opens with the identifiers of an EC key (id-ecPublicKey) on the
  # prime256v1 curve, the same for every such key; in base64 these are the first 32
  # characters (an RSA or P-384 key starts otherwise).
  string(REGEX REPLACE "-----[A-Z ]+-----|[\r\n]" "" body "${block}")
  if(NOT body MATCHES "^M[DF]kwEwYHKoZIzj0CAQYIKoZIzj0DAQcD")
    message(FATAL_ERROR "${pem_file} holds no P-256 (prime256v1) public key; updates are signed with one "
                        "(openssl ecparam -name prime256v1 -genkey -noout -out KEY.pem)")
  endif()
  set(${out_var} "${block}" PARENT_SCOPE)
endfunction()

# corvane_update_key_source(OUT_VAR NAME PEM_FILE): writes NAME.cpp into the current
# binary folder, defining Updates::builtInPublicKeyPem() with the "PUBLIC KEY" block of
# PEM_FILE (relative to the source tree), or with an empty text when PEM_FILE is empty,
# and puts its path in OUT_VAR. A test program that lists such a source among its own
# sources trusts that key instead of the build's.
function(corvane_update_key_source out_var name pem_file)
  set(CORVANE_KEY_PEM "")
  set(CORVANE_KEY_SOURCE "no key")
  if(NOT pem_file STREQUAL "")
    get_filename_component(pem_file "${pem_file}" ABSOLUTE BASE_DIR "${PROJECT_SOURCE_DIR}")
    corvane_update_key_pem(CORVANE_KEY_PEM "${pem_file}")
    set(CORVANE_KEY_SOURCE "${pem_file}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${pem_file}")
  endif()
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/update_public_key.cpp.in" "${source}" @ONLY)
  set(${out_var} "${source}" PARENT_SCOPE)
endfunction()
