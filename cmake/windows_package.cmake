# The zip users get: Lumavane.exe (signed when a certificate is given), the user's
# README and SHA256SUMS of the program as shipped. cpack installs the program into its
# staging folder and runs windows_package_step.cmake there, then makes the zip, which
# deterministic_zip.cmake writes again in a fixed form.
set(LUMAVANE_DIGEST_URL "" CACHE STRING
    "https:// address of the page where you publish the SHA-256 digest of Lumavane.exe (its README sends users there)")
set(LUMAVANE_HELP_CONTACT "" CACHE STRING
    "How users reach your help desk (phone, mail or web page), as the README gives it")
set(LUMAVANE_SIGN_PKCS12 "" CACHE FILEPATH
    "Code-signing certificate and key as one PKCS#12 file (.pfx, .p12); leave empty for an unsigned zip")
set(LUMAVANE_SIGN_CERTS "" CACHE FILEPATH
    "Code-signing certificate (and its chain) in PEM, with LUMAVANE_SIGN_KEY, instead of LUMAVANE_SIGN_PKCS12")
set(LUMAVANE_SIGN_KEY "" CACHE STRING
    "Private key of LUMAVANE_SIGN_CERTS: a PEM file, or the pkcs11: URI of a key in a token with LUMAVANE_SIGN_PKCS11_MODULE")
set(LUMAVANE_SIGN_PKCS11_MODULE "" CACHE FILEPATH
    "PKCS#11 module of the token or HSM that holds the key (its passphrase is then the token's PIN)")
set(LUMAVANE_SIGN_PASSPHRASE_FILE "" CACHE FILEPATH
    "File holding the key's passphrase; else cpack reads it from the environment variable LUMAVANE_SIGN_PASSPHRASE, if set")
set(LUMAVANE_SIGN_TIMESTAMP_URL "" CACHE STRING
    "RFC 3161 time-stamp server that counter-signs the signature (keeps it valid after the certificate expires)")

find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(LUMAVANE_OSSLSIGNCODE osslsigncode)
find_program(LUMAVANE_OPENSSL openssl)

install(TARGETS Lumavane RUNTIME DESTINATION .)
# Every setting the step needs, written into cmake_install.cmake.
set(lumavane_step_settings "")
foreach(setting PROJECT_SOURCE_DIR LUMAVANE_RELAY_HOST LUMAVANE_DIGEST_URL LUMAVANE_HELP_CONTACT
                LUMAVANE_SIGN_PKCS12 LUMAVANE_SIGN_CERTS LUMAVANE_SIGN_KEY LUMAVANE_SIGN_PKCS11_MODULE
                LUMAVANE_SIGN_PASSPHRASE_FILE
                LUMAVANE_SIGN_TIMESTAMP_URL LUMAVANE_OSSLSIGNCODE LUMAVANE_OPENSSL)
  string(APPEND lumavane_step_settings "set(${setting} [==[${${setting}}]==])\n")
endforeach()
install(CODE "${lumavane_step_settings}include([==[${CMAKE_CURRENT_LIST_DIR}/windows_package_step.cmake]==])")

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Lumavane)
set(CPACK_PACKAGE_FILE_NAME "Lumavane-${PROJECT_VERSION}-win64")
set(CPACK_STRIP_FILES OFF)  # packed exactly as built: the file the tests ran
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deterministic_zip.cmake)
set(CPACK_LUMAVANE_PYTHON ${Python3_EXECUTABLE})
set(CPACK_LUMAVANE_SOURCE_DIR ${PROJECT_SOURCE_DIR})
include(CPack)
