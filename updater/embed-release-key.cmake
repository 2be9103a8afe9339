# Writes OUT, the C++ source that defines the release public key built into probeupdate,
# from the PEM file KEY (empty: no key, every signed update is refused).
#
#   cmake -DKEY=release-public.pem -DOUT=releasekey.cpp -P embed-release-key.cmake
#
# Only an Ed25519 public key is taken, written in its plain PEM form: a file that holds a
# private key stops the build, so the secret half can never end up inside the program.
if(NOT DEFINED OUT)
  message(FATAL_ERROR "embed-release-key.cmake: OUT is not set")
endif()

set(pem "")
if(NOT "${KEY}" STREQUAL "")
  if(NOT EXISTS "${KEY}" OR IS_DIRECTORY "${KEY}")
    message(FATAL_ERROR "Release key ${KEY}: no such file.")
  endif()
  file(READ "${KEY}" text LIMIT 65536)
  if(text MATCHES "PRIVATE KEY")
    message(FATAL_ERROR "Release key ${KEY} holds a private key. Give the public half "
                        "(release-public.pem of scripts/make-release-key.sh); the private key "
                        "never goes into a build.")
  endif()
  string(REGEX MATCH "-----BEGIN PUBLIC KEY-----[\r\n]+([A-Za-z0-9+/=\r\n]+)-----END PUBLIC KEY-----" block "${text}")
  string(REGEX REPLACE "[\r\n]" "" body "${CMAKE_MATCH_1}")
  string(LENGTH "${body}" length)
  # Every Ed25519 public key in this form is 44 bytes that begin alike: 60 base64 characters.
  if(NOT block OR NOT length EQUAL 60 OR NOT body MATCHES "^MCowBQYDK2VwAyEA[A-Za-z0-9+/]+=$")
    message(FATAL_ERROR "Release key ${KEY} is not an Ed25519 public key in PEM form "
                        "(-----BEGIN PUBLIC KEY----- ...).")
  endif()
  set(pem "-----BEGIN PUBLIC KEY-----\\n${body}\\n-----END PUBLIC KEY-----\\n")
endif()

set(source "// Written by the build (updater/embed-release-key.cmake); do not edit.
#include \"updater/releasekey.h\"

namespace updater {

const char kReleasePublicKeyPem[] = \"${pem}\";

} // namespace updater
")
file(WRITE "${OUT}" "${source}")
