# vd_engine_scrambled_bytes(target TABLE file NAMESPACE ns [NAME base]):
# generates the scrambled form of a family's plain byte table (format in
# engine/utilities/descrambler/generator/byte_table.h) into the target's build
# folder and adds it to `target`, whose sources include "<folder>/<base>.h" by
# its path from the build root (base defaults to "byte_table"). Nothing
# scrambled is committed; the family calls descrambleBytes on each getter's
# answer at the point of use.
function(vd_engine_scrambled_bytes target)
  cmake_parse_arguments(T "" "TABLE;NAMESPACE;NAME" "" ${ARGN})
  if(NOT T_NAME)
    set(T_NAME byte_table)
  endif()
  get_filename_component(table "${T_TABLE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  file(RELATIVE_PATH folder "${CMAKE_BINARY_DIR}" "${CMAKE_CURRENT_BINARY_DIR}")
  set(header "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}.h")
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}.cpp")
  add_custom_command(
    # The source first: ninja reads a depfile as the first output's.
    OUTPUT "${source}" "${header}"
    COMMAND vd-scramble-bytes --table "${table}" --namespace "${T_NAMESPACE}" --header "${header}"
            --source "${source}" --include "${folder}/${T_NAME}.h" --depfile "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}.d"
    DEPENDS vd-scramble-bytes "${table}"
    DEPFILE "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}.d"
    COMMENT "Scrambling the byte table ${T_TABLE}"
    VERBATIM)
  target_sources(${target} PRIVATE "${source}" "${header}")
  target_include_directories(${target} PRIVATE "${CMAKE_BINARY_DIR}")
  target_link_libraries(${target} PRIVATE valdrin_engine_descrambler)
endfunction()
