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

# Build time (CI runs a cold build on two cores; see .ci/run and cmake/README.md).
# Unity build: every target made after this point compiles its sources in
# batches of eight, so the project's and the standard library's headers and the
# inline code they instantiate are compiled once per batch rather than once
# per source. Sources of one target then share a translation unit: helpers in
# anonymous namespaces need names unique within their target, or the source
# leaves the batches (SKIP_UNITY_BUILD_INCLUSION).
if(VALDRIN_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
endif()
# LLVM's linker links a sanitized test executable several times faster than
# the default one; the build takes it when it is installed (tools/bootstrap).
# With separate-code, as the default linker lays out a program: read-only data
# never shares a page with code, so none of it is mapped executable.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld;-Wl,-z,separate-code" VALDRIN_HAS_LLD)
  if(VALDRIN_HAS_LLD)
    add_link_options(-fuse-ld=lld -Wl,-z,separate-code)
  endif()
endif()
