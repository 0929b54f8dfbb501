# Writes Korbrisk's plain table: the code-directory hashes of the two signed
# test helpers, the first in upper case and the second in lower case.
#   cmake -DCODESIGN=... -DHELPER_UPPER=... -DHELPER_LOWER=... -DIN=... -DOUT=... -P table_hashes.cmake
function(cdhash_of program out)
  execute_process(COMMAND "${CODESIGN}" display "${program}" OUTPUT_VARIABLE shown RESULT_VARIABLE failed)
  # The process's hash is the first 20 bytes of the SHA-256 code directory's digest.
  string(REGEX MATCH "CDHash sha256=([0-9a-f]+)" found "${shown}")
  if(failed OR NOT found)
    message(FATAL_ERROR "no SHA-256 code-directory hash for ${program}")
  endif()
  string(SUBSTRING "${CMAKE_MATCH_1}" 0 40 hash)
  set(${out} "${hash}" PARENT_SCOPE)
endfunction()

cdhash_of("${HELPER_UPPER}" upper)
cdhash_of("${HELPER_LOWER}" KORBRISK_HASH_LOWER)
string(TOUPPER "${upper}" KORBRISK_HASH_UPPER)
configure_file("${IN}" "${OUT}" @ONLY)
