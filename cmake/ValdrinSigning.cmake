# Signing the programs the build makes, and the identities it signs with.
#
# By default the build makes a test PKI into <build>/test-pki (tools/make-test-pki):
# the maker's root, intermediate and leaf ("orvel"), a foreign root and leaf,
# and a notary key. No private key ever lives in the source tree. A production
# build names its maker identity through the settings below instead.

set(VALDRIN_SIGNING_KEY "" CACHE FILEPATH "Private key of the maker's signing identity (empty: the build-time test PKI)")
set(VALDRIN_SIGNING_CERTIFICATE "" CACHE FILEPATH "Certificate of the maker's signing identity")
set(VALDRIN_SIGNING_CHAIN "" CACHE FILEPATH "Intermediate certificates of the maker's signing identity")
set(VALDRIN_ORVEL_ROOT_CERTIFICATE "" CACHE FILEPATH "The maker's root certificate installed into the trust store")
set(VALDRIN_NOTARY_CERTIFICATE "" CACHE FILEPATH "The notary certificate installed into the trust store")

set(VALDRIN_TEST_PKI_DIR "${CMAKE_BINARY_DIR}/test-pki")
set(VALDRIN_TEST_TRUST_STORE "${VALDRIN_TEST_PKI_DIR}/trust")

# Where the Vorne machine keeps its trust anchors (platform/codesign/codesign.h).
set(VALDRIN_MACHINE_TRUST_STORE "/System/Library/CodeSigning")

add_custom_command(
  OUTPUT "${VALDRIN_TEST_PKI_DIR}/.complete"
  COMMAND "${CMAKE_SOURCE_DIR}/tools/make-test-pki" "${VALDRIN_TEST_PKI_DIR}"
  DEPENDS "${CMAKE_SOURCE_DIR}/tools/make-test-pki"
  COMMENT "Making the test PKI"
  VERBATIM)
add_custom_target(valdrin_test_pki ALL DEPENDS "${VALDRIN_TEST_PKI_DIR}/.complete")

if(VALDRIN_SIGNING_KEY)
  set(_vd_maker_key "${VALDRIN_SIGNING_KEY}")
  set(_vd_maker_certificate "${VALDRIN_SIGNING_CERTIFICATE}")
  set(_vd_maker_chain "${VALDRIN_SIGNING_CHAIN}")
else()
  set(_vd_maker_key "${VALDRIN_TEST_PKI_DIR}/orvel-leaf.key")
  set(_vd_maker_certificate "${VALDRIN_TEST_PKI_DIR}/orvel-leaf.pem")
  set(_vd_maker_chain "${VALDRIN_TEST_PKI_DIR}/orvel-chain.pem")
endif()

# vd_sign_target(target IDENTIFIER id [TEAM team] [ENTITLEMENTS file]
#                [INFO_PLIST file] [PLATFORM_ID n] [ADHOC] [IDENTITY maker|foreign])
# Signs the program after every link with vorne-codesign (built first).
# IDENTITY maker (the default) is the maker's identity; foreign is the test
# PKI's untrusted signer, for negative tests; ADHOC signs without an identity.
function(vd_sign_target target)
  cmake_parse_arguments(S "ADHOC" "IDENTIFIER;TEAM;ENTITLEMENTS;INFO_PLIST;PLATFORM_ID;IDENTITY" "" ${ARGN})
  if(NOT S_IDENTIFIER)
    message(FATAL_ERROR "vd_sign_target(${target}): IDENTIFIER is required")
  endif()
  set(arguments sign --identifier "${S_IDENTIFIER}")
  if(S_TEAM)
    list(APPEND arguments --team "${S_TEAM}")
  endif()
  set(inputs "")
  foreach(pair IN ITEMS "ENTITLEMENTS;--entitlements" "INFO_PLIST;--info-plist")
    list(GET pair 0 key)
    list(GET pair 1 option)
    if(S_${key})
      get_filename_component(file "${S_${key}}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      list(APPEND arguments ${option} "${file}")
      list(APPEND inputs "${file}")
    endif()
  endforeach()
  if(DEFINED S_PLATFORM_ID AND NOT S_PLATFORM_ID STREQUAL "")
    list(APPEND arguments --platform-id "${S_PLATFORM_ID}")
  endif()
  if(S_ADHOC)
    list(APPEND arguments --adhoc)
  elseif(S_IDENTITY STREQUAL "foreign")
    list(APPEND arguments --key "${VALDRIN_TEST_PKI_DIR}/foreign-leaf.key"
                          --certificate "${VALDRIN_TEST_PKI_DIR}/foreign-leaf.pem")
  elseif(NOT S_IDENTITY OR S_IDENTITY STREQUAL "maker")
    list(APPEND arguments --key "${_vd_maker_key}" --certificate "${_vd_maker_certificate}")
    if(_vd_maker_chain)
      list(APPEND arguments --chain "${_vd_maker_chain}")
    endif()
  else()
    message(FATAL_ERROR "vd_sign_target(${target}): IDENTITY must be maker or foreign")
  endif()
  add_dependencies(${target} vorne-codesign valdrin_test_pki)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND vorne-codesign ${arguments} "$<TARGET_FILE:${target}>"
    COMMENT "Signing ${target} as ${S_IDENTIFIER}"
    VERBATIM)
  # A changed manifest or entitlement file relinks, and so re-signs, the program.
  if(inputs)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${inputs})
  endif()
endfunction()

# A machine with the build installed trusts what the build signed.
if(VALDRIN_ORVEL_ROOT_CERTIFICATE)
  set(_vd_installed_root "${VALDRIN_ORVEL_ROOT_CERTIFICATE}")
  set(_vd_installed_notary "${VALDRIN_NOTARY_CERTIFICATE}")
else()
  set(_vd_installed_root "${VALDRIN_TEST_PKI_DIR}/orvel-root.pem")
  set(_vd_installed_notary "${VALDRIN_TEST_PKI_DIR}/notary.pem")
endif()
vd_installed(valdrin_test_pki)
install(FILES "${_vd_installed_root}" DESTINATION "${VALDRIN_MACHINE_TRUST_STORE}" RENAME orvel-root.pem
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
if(_vd_installed_notary)
  install(FILES "${_vd_installed_notary}" DESTINATION "${VALDRIN_MACHINE_TRUST_STORE}" RENAME notary.pem
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
