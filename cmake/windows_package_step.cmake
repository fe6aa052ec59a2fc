# The package step of the zip, run by cpack in its staging folder once Lumavane.exe is
# there (windows_package.cmake sets the LUMAVANE_ variables before including this):
# refuses a build users could not trust or reach, signs the program when a certificate
# is given, and writes the user's README and SHA256SUMS of the program as shipped.
set(lumavane_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(lumavane_exe "${lumavane_root}/Lumavane.exe")

function(lumavane_refuse_unpackable)
  string(TOLOWER "${LUMAVANE_RELAY_HOST}" host)
  if(host STREQUAL "" OR host MATCHES "^(localhost(\\..*)?|127\\..*|0\\.0\\.0\\.0|::1|\\[::1\\])$")
    message(FATAL_ERROR "Lumavane.exe of this build connects to '${LUMAVANE_RELAY_HOST}': "
                        "configure with -DLUMAVANE_RELAY_HOST=<your relay's name> and build again before packing it")
  endif()
  if(NOT LUMAVANE_DIGEST_URL MATCHES "^https://[^/ ]+")
    message(FATAL_ERROR "the README must send users to the digest you publish over HTTPS: "
                        "configure with -DLUMAVANE_DIGEST_URL=https://<your page> before packing")
  endif()
  if(NOT LUMAVANE_SIGN_PKCS12 STREQUAL "" AND NOT "${LUMAVANE_SIGN_CERTS}${LUMAVANE_SIGN_KEY}" STREQUAL "")
    message(FATAL_ERROR "give the certificate either as LUMAVANE_SIGN_PKCS12 or as LUMAVANE_SIGN_CERTS and LUMAVANE_SIGN_KEY, not both")
  endif()
  if(LUMAVANE_SIGN_CERTS STREQUAL "" AND NOT LUMAVANE_SIGN_KEY STREQUAL "" OR
     LUMAVANE_SIGN_KEY STREQUAL "" AND NOT LUMAVANE_SIGN_CERTS STREQUAL "")
    message(FATAL_ERROR "LUMAVANE_SIGN_CERTS and LUMAVANE_SIGN_KEY go together")
  endif()
  if(NOT LUMAVANE_SIGN_PKCS11_MODULE STREQUAL "" AND LUMAVANE_SIGN_CERTS STREQUAL "")
    message(FATAL_ERROR "LUMAVANE_SIGN_PKCS11_MODULE signs with LUMAVANE_SIGN_CERTS and the key LUMAVANE_SIGN_KEY names in the token")
  endif()
endfunction()

# osslsigncode's arguments for the certificate, the key and the passphrase file, as a
# list built with quoted strings only: a pkcs11: URI holds semicolons, kept escaped
# until execute_process splits the list.
function(lumavane_signing_arguments out)
  if(NOT LUMAVANE_SIGN_PKCS12 STREQUAL "")
    set(arguments "-pkcs12;${LUMAVANE_SIGN_PKCS12}")
  else()
    string(REPLACE ";" "\\;" key "${LUMAVANE_SIGN_KEY}")
    set(arguments "-certs;${LUMAVANE_SIGN_CERTS};-key;${key}")
  endif()
  # A key in a token or HSM: LUMAVANE_SIGN_KEY is its pkcs11: URI, the passphrase its PIN.
  if(NOT LUMAVANE_SIGN_PKCS11_MODULE STREQUAL "")
    string(APPEND arguments ";-pkcs11module;${LUMAVANE_SIGN_PKCS11_MODULE}")
  endif()
  if(NOT LUMAVANE_SIGN_PASSPHRASE_FILE STREQUAL "")
    string(APPEND arguments ";-readpass;${LUMAVANE_SIGN_PASSPHRASE_FILE}")
  endif()
  foreach(server IN LISTS LUMAVANE_SIGN_TIMESTAMP_URL)
    string(APPEND arguments ";-ts;${server}")
  endforeach()
  set(${out} "${arguments}" PARENT_SCOPE)
endfunction()

# Signs in place. A passphrase from the environment reaches osslsigncode through a
# pipe, never through a command line that other users of the machine could read.
function(lumavane_sign exe)
  if(NOT LUMAVANE_OSSLSIGNCODE)
    message(FATAL_ERROR "a signing certificate is set but osslsigncode is not installed (scripts/install-deps.sh)")
  endif()
  lumavane_signing_arguments(arguments)
  set(command "${LUMAVANE_OSSLSIGNCODE};sign;${arguments};-h;sha256;-n;Lumavane remote support")
  string(APPEND command ";-in;${exe};-out;${exe}.signed")
  if(LUMAVANE_SIGN_PASSPHRASE_FILE STREQUAL "" AND DEFINED ENV{LUMAVANE_SIGN_PASSPHRASE})
    set(pipe [[printf '%s' "$LUMAVANE_SIGN_PASSPHRASE" | exec "$0" "$@" -readpass /dev/stdin]])
    set(command "sh;-c;${pipe};${command}")
  endif()
  file(REMOVE "${exe}.signed")
  # No terminal either: a wrong passphrase fails instead of waiting at a prompt.
  execute_process(COMMAND ${command} INPUT_FILE /dev/null
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    file(REMOVE "${exe}.signed")
    message(FATAL_ERROR "osslsigncode could not sign Lumavane.exe (nothing was packed):\n${output}")
  endif()
  file(RENAME "${exe}.signed" "${exe}")
endfunction()

# The common name of the certificate that signed the program: of the certificates in
# its signature (each listed as a subject line and an issuer line), the one that issued
# none of the others.
function(lumavane_signer out exe)
  set(signature "${exe}.signature")
  execute_process(COMMAND "${LUMAVANE_OSSLSIGNCODE}" extract-signature -in "${exe}" -out "${signature}"
                  OUTPUT_QUIET RESULT_VARIABLE extracted)
  execute_process(COMMAND "${LUMAVANE_OPENSSL}" pkcs7 -inform DER -in "${signature}" -print_certs -noout
                  OUTPUT_VARIABLE listing RESULT_VARIABLE listed)
  file(REMOVE "${signature}")
  if(NOT extracted EQUAL 0 OR NOT listed EQUAL 0)
    message(FATAL_ERROR "the certificates of the signature could not be read (osslsigncode, openssl)")
  endif()
  string(REGEX MATCHALL "subject=[^\n]*" subjects "${listing}")
  string(REGEX MATCHALL "issuer=[^\n]*" issuers "${listing}")
  string(REPLACE "subject=" "" subjects "${subjects}")
  string(REPLACE "issuer=" "" issuers "${issuers}")
  list(LENGTH subjects count)
  if(count EQUAL 0)
    message(FATAL_ERROR "the signature holds no certificate:\n${listing}")
  endif()
  math(EXPR last "${count} - 1")
  foreach(holder RANGE ${last})
    list(GET subjects ${holder} subject)
    set(issued_another FALSE)
    foreach(other RANGE ${last})
      list(GET issuers ${other} issuer)
      if(NOT other EQUAL holder AND issuer STREQUAL subject)
        set(issued_another TRUE)
      endif()
    endforeach()
    if(NOT issued_another AND subject MATCHES "CN = (\"[^\"]*\"|[^,]*)")
      string(REPLACE "\"" "" name "${CMAKE_MATCH_1}")
      set(${out} "${name}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "no certificate of the signature names its holder:\n${listing}")
endfunction()

# What the README says about the signature, for a signed and an unsigned program.
function(lumavane_signature_text out signer)
  if(signer STREQUAL "")
    set(text [[   This copy of Lumavane.exe is NOT SIGNED. Whoever built it gave no code-signing
   certificate, so nothing on the file says who published it: Windows calls its
   publisher "Unknown" and SmartScreen may warn before it runs. In PowerShell,
   Get-AuthenticodeSignature .\Lumavane.exe shows the status NotSigned. The digest
   (step 2) is then the only check of the file: do not run it unless it matches.]])
  else()
    set(text "   Lumavane.exe is signed by \"${signer}\". In PowerShell, in the folder of
   Lumavane.exe:

       $s = Get-AuthenticodeSignature .\\Lumavane.exe
       $s.Status
       $s.SignerCertificate.Subject

   A good copy prints Valid, then a subject that holds CN=${signer}
   (Explorer shows the same in the file's Properties, under Digital Signatures).
   Any other status means: do not run it. HashMismatch: the file was changed after
   it was signed. NotSigned: the signature was taken off. UnknownError or NotTrusted:
   Windows does not trust the certificate that signed it.")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The user's README with the relay, the digest page, the help desk and the signature
# filled in, with Windows line ends (Notepad of Windows 10 before 1809 shows LF-only
# text as one line).
function(lumavane_write_readme signer)
  lumavane_signature_text(LUMAVANE_SIGNATURE_TEXT "${signer}")
  if(LUMAVANE_HELP_CONTACT STREQUAL "")
    set(LUMAVANE_HELP_TEXT "the person or help desk who sent you Lumavane")
  else()
    set(LUMAVANE_HELP_TEXT "your help desk: ${LUMAVANE_HELP_CONTACT}")
  endif()
  file(READ "${PROJECT_SOURCE_DIR}/deploy/windows/README.txt" text)
  string(CONFIGURE "${text}" text @ONLY)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${lumavane_root}/README.txt" "${text}")
endfunction()

lumavane_refuse_unpackable()
set(lumavane_signer "")
if(NOT "${LUMAVANE_SIGN_PKCS12}${LUMAVANE_SIGN_CERTS}" STREQUAL "")
  lumavane_sign("${lumavane_exe}")
  lumavane_signer(lumavane_signer "${lumavane_exe}")
  message(STATUS "Lumavane.exe signed by \"${lumavane_signer}\"")
else()
  message(STATUS "Lumavane.exe is not signed: no certificate was given (LUMAVANE_SIGN_PKCS12 or LUMAVANE_SIGN_CERTS)")
endif()
lumavane_write_readme("${lumavane_signer}")
# The digest of the program as shipped, in sha256sum's format.
file(SHA256 "${lumavane_exe}" lumavane_digest)
file(WRITE "${lumavane_root}/SHA256SUMS" "${lumavane_digest}  Lumavane.exe\n")
