# corvane_update_key_source(OUT_VAR NAME PEM_FILE): writes NAME.cpp into the current
# binary folder, defining Updates::builtInPublicKeyPem() with the "PUBLIC KEY" block of
# PEM_FILE, or with an empty text when PEM_FILE is empty, and puts its path in OUT_VAR.
# A file that holds a private key, or no public key block, stops the configuration:
# the program must never carry a signing key. A test program that lists such a source
# among its own sources trusts that key instead of the build's.
function(corvane_update_key_source out_var name pem_file)
  set(CORVANE_KEY_PEM "")
  set(CORVANE_KEY_SOURCE "no key")
  if(NOT pem_file STREQUAL "")
    get_filename_component(pem_file "${pem_file}" ABSOLUTE BASE_DIR "${PROJECT_SOURCE_DIR}")
    if(NOT EXISTS "${pem_file}")
      message(FATAL_ERROR "Update public key file not found: ${pem_file}")
    endif()
    file(READ "${pem_file}" pem)
    if(pem MATCHES "PRIVATE KEY")
      message(FATAL_ERROR "${pem_file} holds a private key; name the file of its public half "
                          "(openssl ec -in KEY.pem -pubout -out KEY.pub.pem)")
    endif()
    string(REGEX MATCH "-----BEGIN PUBLIC KEY-----[A-Za-z0-9+/=\r\n]+-----END PUBLIC KEY-----"
           CORVANE_KEY_PEM "${pem}")
    if(CORVANE_KEY_PEM STREQUAL "")
      message(FATAL_ERROR "${pem_file} holds no PEM \"PUBLIC KEY\" block")
    endif()
    set(CORVANE_KEY_SOURCE "${pem_file}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${pem_file}")
  endif()
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/update_public_key.cpp.in" "${source}" @ONLY)
  set(${out_var} "${source}" PARENT_SCOPE)
endfunction()
