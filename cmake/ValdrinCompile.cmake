# Compiler flags shared by every target of the project.
add_compile_options(-Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(VALDRIN_WERROR)
  add_compile_options(-Werror)
endif()
if(VALDRIN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # On instrumented code GCC's flow analysis reports impossible sizes in
    # plain vector resizes and unset std::variant members (false
    # -Wstringop-overflow, -Warray-bounds and -Wmaybe-uninitialized reports);
    # AddressSanitizer checks such accesses at run time instead, and the build
    # without sanitizers keeps all three warnings.
    add_compile_options(-Wno-stringop-overflow -Wno-array-bounds -Wno-maybe-uninitialized)
  endif()
  add_link_options(-fsanitize=address,undefined)
endif()
if(VALDRIN_FUZZ)
  # Libraries under a fuzz target get coverage instrumentation without libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# vd_without_sanitizers(target): builds the target without the sanitizers, for
# a library loaded into programs that are not ours (a preload or audit module
# of a test must not bring a sanitizer runtime into the loader's namespaces).
function(vd_without_sanitizers target)
  foreach(property IN ITEMS COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(options ${target} ${property})
    if(options)
      list(FILTER options EXCLUDE REGEX "^-fsanitize|^-fno-sanitize")
      set_property(TARGET ${target} PROPERTY ${property} ${options})
    endif()
  endforeach()
endfunction()
