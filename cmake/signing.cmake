# Authenticode signatures of the Windows program and its installer, made with osslsigncode
# (Debian's) when a certificate is given, at configure time:
#   -DCONTROL_SIGN_PKCS12=<the certificate and its private key, a PKCS#12 file>
#   -DCONTROL_SIGN_PASSWORD_FILE=<a file that holds the key's password, on its first line>
#   -DCONTROL_SIGN_TIMESTAMP_URL=<an RFC 3161 time-stamp server>   (optional; a release wants one)
# or the environment variables of the same names. osslsigncode reads the password from its file
# itself (-readpass): the password is on no command line, in no cache and in no output. Without a
# certificate the build says, for each file, that it is not signed.
#
# Run as a script for one file (the build's own steps):
#   cmake -DFILE=... [-DSOURCE=... -DSTRIP=...] -DOSSLSIGNCODE=... -DPKCS12=... -DPASSWORD_FILE=...
#         -DTIMESTAMP_URL=... -P signing.cmake
# With SOURCE, FILE is first made from it, stripped: a signature that SOURCE carries is taken off
# before, as strip would leave it broken. FILE is then signed in place.
set(CONTROL_SIGN_DESCRIPTION "Tarvik Control")
set(CONTROL_SIGN_INFO_URL "https://tarvik.example/control")

if(CMAKE_SCRIPT_MODE_FILE)
  set(name ${FILE})
  if(SOURCE)
    set(unsigned ${FILE}.unsigned)
    file(REMOVE ${unsigned})
    if(PKCS12)
      execute_process(COMMAND ${OSSLSIGNCODE} remove-signature -in ${SOURCE} -out ${unsigned}
                      RESULT_VARIABLE removed OUTPUT_QUIET ERROR_QUIET)
    endif()
    if(NOT EXISTS ${unsigned})
      set(unsigned ${SOURCE})  # it carries no signature
    endif()
    execute_process(COMMAND ${STRIP} -o ${FILE} ${unsigned} RESULT_VARIABLE stripped)
    if(NOT unsigned STREQUAL SOURCE)
      file(REMOVE ${unsigned})
    endif()
    if(NOT stripped EQUAL 0)
      message(FATAL_ERROR "${STRIP} could not make ${FILE}")
    endif()
  endif()
  if(NOT PKCS12)
    message(STATUS "${name} is not signed: no certificate given (CONTROL_SIGN_PKCS12 and CONTROL_SIGN_PASSWORD_FILE)")
    return()
  endif()
  set(timestamp)
  if(TIMESTAMP_URL)
    set(timestamp -ts ${TIMESTAMP_URL})
  endif()
  file(REMOVE ${FILE}.signed)
  execute_process(COMMAND ${OSSLSIGNCODE} sign -pkcs12 ${PKCS12} -readpass ${PASSWORD_FILE} -h sha256
                          -n ${CONTROL_SIGN_DESCRIPTION} -i ${CONTROL_SIGN_INFO_URL} ${timestamp}
                          -in ${FILE} -out ${FILE}.signed
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    file(REMOVE ${FILE}.signed)
    message(FATAL_ERROR "osslsigncode could not sign ${FILE} with ${PKCS12}:\n${out}${err}")
  endif()
  file(RENAME ${FILE}.signed ${FILE})
  message(STATUS "${name} is signed with the certificate of ${PKCS12}")
  return()
endif()

set(CONTROL_SIGN_PKCS12 "$ENV{CONTROL_SIGN_PKCS12}" CACHE FILEPATH
    "The PKCS#12 file whose certificate signs control.exe and the installer (none: unsigned)")
set(CONTROL_SIGN_PASSWORD_FILE "$ENV{CONTROL_SIGN_PASSWORD_FILE}" CACHE FILEPATH
    "A file that holds the password of CONTROL_SIGN_PKCS12 (never the password itself)")
set(CONTROL_SIGN_TIMESTAMP_URL "$ENV{CONTROL_SIGN_TIMESTAMP_URL}" CACHE STRING
    "An RFC 3161 time-stamp server for the signatures (none: not time-stamped)")
set(control_sign_inputs)
if(CONTROL_SIGN_PKCS12 OR CONTROL_SIGN_PASSWORD_FILE)
  foreach(given CONTROL_SIGN_PKCS12 CONTROL_SIGN_PASSWORD_FILE)
    if(NOT ${given} OR NOT EXISTS "${${given}}")
      message(FATAL_ERROR "signing needs both CONTROL_SIGN_PKCS12 and CONTROL_SIGN_PASSWORD_FILE, each an "
                          "existing file; ${given} is \"${${given}}\"")
    endif()
  endforeach()
  find_program(CONTROL_OSSLSIGNCODE osslsigncode)
  if(NOT CONTROL_OSSLSIGNCODE)
    message(FATAL_ERROR "signing needs osslsigncode (Debian's osslsigncode package)")
  endif()
  set(control_sign_inputs ${CONTROL_SIGN_PKCS12} ${CONTROL_SIGN_PASSWORD_FILE})
  message(STATUS "control.exe and the installer are signed with the certificate of ${CONTROL_SIGN_PKCS12}")
else()
  message(STATUS "control.exe and the installer are not signed: no certificate given "
                 "(CONTROL_SIGN_PKCS12 and CONTROL_SIGN_PASSWORD_FILE)")
endif()

# The command that signs FILE in place (or says that it is not signed); with SOURCE, the command
# that makes FILE from it stripped, then signs it.
function(control_sign_command out file)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "SOURCE" "")
  set(from)
  if(arg_SOURCE)
    set(from -DSOURCE=${arg_SOURCE} -DSTRIP=${CMAKE_STRIP})
  endif()
  set(${out} ${CMAKE_COMMAND} -DFILE=${file} ${from} -DOSSLSIGNCODE=${CONTROL_OSSLSIGNCODE}
      -DPKCS12=${CONTROL_SIGN_PKCS12} -DPASSWORD_FILE=${CONTROL_SIGN_PASSWORD_FILE}
      -DTIMESTAMP_URL=${CONTROL_SIGN_TIMESTAMP_URL} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE} PARENT_SCOPE)
endfunction()
