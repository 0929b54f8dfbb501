# Building remediator plugins: their scrambled constant tables, manifests,
# entitlements, signatures and installation.

# The system's code-signed bundle, and the folder of its plugins, where the
# service discovers them (valdrin_install_plugin, service/CMakeLists.txt).
set(VALDRIN_BUNDLE_DIR "/Library/Orvel/System/Library/Palvenor/Valdrin.app")
set(VALDRIN_PLUGIN_INSTALL_DIR "${VALDRIN_BUNDLE_DIR}/Contents/Vorne")
set(VALDRIN_PLUGIN_MANIFESTS "${CMAKE_CURRENT_LIST_DIR}/../plugins/frame/plugin_manifests.json")

# vd_scrambled_table(target PLUGIN name TABLE file): generates the plugin's
# scrambled table from its plain JSON table (plugins/frame/scrambler) and adds
# it to `target`, whose sources then include "<folder>/string_table.h" by its
# path from the build root, e.g. "plugins/Cindrel/string_table.h".
function(vd_scrambled_table target)
  cmake_parse_arguments(T "" "PLUGIN;TABLE" "" ${ARGN})
  get_filename_component(table "${T_TABLE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  file(RELATIVE_PATH folder "${CMAKE_BINARY_DIR}" "${CMAKE_CURRENT_BINARY_DIR}")
  set(header "${CMAKE_CURRENT_BINARY_DIR}/string_table.h")
  set(source "${CMAKE_CURRENT_BINARY_DIR}/string_table.cpp")
  add_custom_command(
    # The source first: the depfile names it, and ninja reads a depfile as
    # the first output's (otherwise every build redoes the table).
    OUTPUT "${source}" "${header}"
    COMMAND vd-scramble --plugin "${T_PLUGIN}" --table "${table}" --header "${header}" --source "${source}"
            --include "${folder}/string_table.h" --depfile "${CMAKE_CURRENT_BINARY_DIR}/string_table.d"
    DEPENDS vd-scramble "${table}"
    DEPFILE "${CMAKE_CURRENT_BINARY_DIR}/string_table.d"
    COMMENT "Scrambling the constant table of ${T_PLUGIN}"
    VERBATIM)
  target_sources(${target} PRIVATE "${source}" "${header}")
  target_include_directories(${target} PRIVATE "${CMAKE_BINARY_DIR}")
  target_link_libraries(${target} PRIVATE valdrin_plugin_frame)
endfunction()

# Sets `out` to whether the text list `member` of the JSON object holds
# `value` (false when there is no such member).
function(_vd_json_list_has object member value out)
  set(found FALSE)
  string(JSON count ERROR_VARIABLE missing LENGTH "${object}" ${member})
  if(NOT missing AND count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(index RANGE ${last})
      string(JSON item GET "${object}" ${member} ${index})
      if(item STREQUAL value)
        set(found TRUE)
      endif()
    endforeach()
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Writes the plugin's information list (identifier, manifest) and entitlements
# from its row of plugins/frame/plugin_manifests.json into the build folder.
function(_vd_plugin_manifest name info_out entitlements_out)
  file(READ "${VALDRIN_PLUGIN_MANIFESTS}" manifests)
  string(JSON row ERROR_VARIABLE missing GET "${manifests}" plugins ${name})
  if(missing)
    message(FATAL_ERROR "vd_add_plugin(${name}): no row for ${name} in ${VALDRIN_PLUGIN_MANIFESTS}")
  endif()
  string(JSON identifier GET "${row}" Identifier)
  string(JSON priority GET "${row}" Priority)
  set(manifest "\t\t<key>Priority</key>\n\t\t<string>${priority}</string>\n")
  foreach(key IN ITEMS RunEvents ScansForFamilies RemediatesFamilies)
    string(APPEND manifest "\t\t<key>${key}</key>\n\t\t<array>\n")
    string(JSON count LENGTH "${row}" ${key})
    if(count GREATER 0)
      math(EXPR last "${count} - 1")
      foreach(index RANGE ${last})
        string(JSON value GET "${row}" ${key} ${index})
        string(APPEND manifest "\t\t\t<string>${value}</string>\n")
      endforeach()
    endif()
    string(APPEND manifest "\t\t</array>\n")
  endforeach()
  string(JSON version ERROR_VARIABLE no_version GET "${row}" Version)
  if(NOT no_version)
    string(APPEND manifest "\t\t<key>Version</key>\n\t\t<string>${version}</string>\n")
  endif()
  set(plist_head "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n")
  vd_write_if_changed("${info_out}" "${plist_head}"
    "\t<key>CFBundleIdentifier</key>\n\t<string>${identifier}</string>\n"
    "\t<key>LSUIElement</key>\n\t<true/>\n"
    "\t<key>Valdrin</key>\n\t<dict>\n${manifest}\t</dict>\n</dict>\n</plist>\n")

  set(granted "")
  string(JSON roles_count LENGTH "${manifests}" entitlements)
  math(EXPR last_role "${roles_count} - 1")
  foreach(index RANGE ${last_role})
    string(JSON role GET "${manifests}" entitlements ${index})
    string(JSON key GET "${role}" key)
    string(JSON holders GET "${role}" heldBy)
    if(holders STREQUAL "all")
      set(held TRUE)
    else()
      _vd_json_list_has("${role}" heldBy ${name} held)
    endif()
    _vd_json_list_has("${role}" except ${name} excluded)
    if(excluded)
      set(held FALSE)
    endif()
    if(held)
      # A role is granted as true unless it names an integer "value".
      string(JSON value ERROR_VARIABLE no_value GET "${role}" value)
      if(no_value)
        string(APPEND granted "\t<key>${key}</key>\n\t<true/>\n")
      else()
        string(APPEND granted "\t<key>${key}</key>\n\t<integer>${value}</integer>\n")
      endif()
    endif()
  endforeach()
  vd_write_if_changed("${entitlements_out}" "${plist_head}${granted}</dict>\n</plist>\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VALDRIN_PLUGIN_MANIFESTS}")
endfunction()

# vd_add_plugin(NAME name SOURCES ... [TABLE strings.json] [LIBS ...]
#               [NO_INSTALL]): a remediator plugin executable from its folder:
# its scrambled table, its information list and entitlements from its row of
# the manifest table, stripped (as shipped: every launch checks the signature
# of every page), signed by the maker and installed into the bundle.
function(vd_add_plugin)
  cmake_parse_arguments(P "NO_INSTALL" "NAME;TABLE" "SOURCES;LIBS" ${ARGN})
  add_executable(${P_NAME} ${P_SOURCES})
  target_link_libraries(${P_NAME} PRIVATE valdrin_plugin_frame ${P_LIBS})
  if(P_TABLE)
    vd_scrambled_table(${P_NAME} PLUGIN ${P_NAME} TABLE ${P_TABLE})
  endif()
  target_link_options(${P_NAME} PRIVATE -s)
  set(info "${CMAKE_CURRENT_BINARY_DIR}/${P_NAME}.plist")
  set(entitlements "${CMAKE_CURRENT_BINARY_DIR}/${P_NAME}.entitlements")
  _vd_plugin_manifest(${P_NAME} "${info}" "${entitlements}")
  file(READ "${VALDRIN_PLUGIN_MANIFESTS}" manifests)
  string(JSON identifier GET "${manifests}" plugins ${P_NAME} Identifier)
  if(COMMAND vd_sign_target)
    vd_sign_target(${P_NAME} IDENTIFIER ${identifier} ENTITLEMENTS "${entitlements}" INFO_PLIST "${info}")
  endif()
  if(NOT P_NO_INSTALL)
    valdrin_install_plugin(${P_NAME})
  endif()
endfunction()

# vd_add_declarations_test(NAME name SOURCES ... [LIBS ...] [TABLE]): a host
# test of a plugin's declarations, built from the plugin's own sources (not
# its entry) and, with TABLE, the scrambled table generated beside it; it
# links the declaration dump (dsl/builders/testing/declaration_dump.h).
function(vd_add_declarations_test)
  cmake_parse_arguments(D "TABLE" "NAME" "SOURCES;LIBS" ${ARGN})
  set(sources ${D_SOURCES})
  if(D_TABLE)
    list(APPEND sources "${CMAKE_CURRENT_BINARY_DIR}/string_table.cpp")
  endif()
  vd_add_test(NAME ${D_NAME} SOURCES ${sources} LIBS valdrin_dsl_dump valdrin_fw_hub valdrin_plugin_frame ${D_LIBS})
  target_include_directories(${D_NAME} PRIVATE "${CMAKE_BINARY_DIR}")
endfunction()
