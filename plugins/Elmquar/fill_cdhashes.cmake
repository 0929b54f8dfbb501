# The plain table with each "@CDHASH_OF_<name>@" replaced by the SHA-256
# cdhash of that fixture program as the build signed it, written with the
# rule files beside it (the scrambler reads rule files from the table's own
# folder).
#
#   cmake -DTEMPLATE=strings.json -DOUTPUT=out/strings.json -DCODESIGN=vorne-codesign
#         -DNAMES="a|b" -DPROGRAMS="/x/a|/x/b" -DRULES="rule1.yar|rule2.yar"
#         -P fill_cdhashes.cmake
file(READ "${TEMPLATE}" table)
string(REPLACE "|" ";" NAMES "${NAMES}")
string(REPLACE "|" ";" PROGRAMS "${PROGRAMS}")
string(REPLACE "|" ";" RULES "${RULES}")
list(LENGTH NAMES count)
list(LENGTH PROGRAMS program_count)
if(NOT count EQUAL program_count)
  message(FATAL_ERROR "fill_cdhashes: ${count} names but ${program_count} programs")
endif()
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  list(GET NAMES ${index} name)
  list(GET PROGRAMS ${index} program)
  execute_process(
    COMMAND "${CODESIGN}" display "${program}"
    OUTPUT_VARIABLE shown ERROR_VARIABLE problem RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT shown MATCHES "CDHash sha256=([0-9a-f]+)")
    message(FATAL_ERROR "fill_cdhashes: no cdhash for ${program} (${result}): ${problem}")
  endif()
  string(REPLACE "@CDHASH_OF_${name}@" "${CMAKE_MATCH_1}" table "${table}")
endforeach()
if(table MATCHES "@CDHASH_OF_([^@]*)@")
  message(FATAL_ERROR "fill_cdhashes: no fixture program given for ${CMAKE_MATCH_1}")
endif()
get_filename_component(folder "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
foreach(rule IN LISTS RULES)
  file(COPY "${rule}" DESTINATION "${folder}")
endforeach()
file(WRITE "${OUTPUT}" "${table}")
