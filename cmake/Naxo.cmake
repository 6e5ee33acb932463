# Shared build rules of the three trees (native, native with sanitizers, Windows x64 under Wine).

if(WIN32)
  set(NAXO_WINDOWS ON)
  set(NAXO_NATIVE OFF)
else()
  set(NAXO_WINDOWS OFF)
  set(NAXO_NATIVE ON)
endif()

option(NAXO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

# Release with asserts; no contraction so that every float operation is a single IEEE operation.
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "" FORCE)
endif()
string(REPLACE "-DNDEBUG" "" CMAKE_CXX_FLAGS_RELEASE "${CMAKE_CXX_FLAGS_RELEASE}")
string(REPLACE "-DNDEBUG" "" CMAKE_C_FLAGS_RELEASE "${CMAKE_C_FLAGS_RELEASE}")
add_compile_options(-ffp-contract=off -fno-fast-math -Wall -Wextra -Wno-unused-parameter)

if(NAXO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=address,undefined)
endif()

if(NAXO_WINDOWS)
  # One self-contained executable or DLL: no mingw runtime DLL at run time.
  add_link_options(-static -static-libgcc -static-libstdc++)
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 UNICODE _UNICODE)
endif()

# Instruction-set flags of the four builds of the primitive library. Build A is the baseline
# (x86-64 implies SSE2); its few SSE3 loads are enabled per function with a target attribute.
set(NAXO_VARIANTS A B C D)
set(NAXO_VARIANT_FLAGS_A -msse2 -mno-sse3 -mno-ssse3 -mno-sse4.1 -mno-avx)
set(NAXO_VARIANT_FLAGS_B -mssse3 -mno-sse4.1 -mno-avx)
set(NAXO_VARIANT_FLAGS_C -msse4.1 -mno-avx)
set(NAXO_VARIANT_FLAGS_D -mavx -mno-avx2 -mno-fma)

# naxo_add_variant_sources(<target> <sources...>)
# Compiles the sources once per build (A, B, C, D) into object libraries <target>_A.. and adds
# them to <target>. Each copy lives in its own namespace (dsp_vA .. dsp_vD, via DSP_NS), so no
# code of one build can stand in for another's at link time.
function(naxo_add_variant_sources target)
  foreach(v ${NAXO_VARIANTS})
    set(obj ${target}_${v})
    if(NOT TARGET ${obj})
      add_library(${obj} OBJECT)
      target_compile_options(${obj} PRIVATE ${NAXO_VARIANT_FLAGS_${v}})
      target_compile_definitions(${obj} PRIVATE DSP_VARIANT_${v}=1 DSP_NS=dsp_v${v} DSP_VARIANT_LETTER='${v}')
      target_include_directories(${obj} PRIVATE ${PROJECT_SOURCE_DIR})
      target_sources(${target} PRIVATE $<TARGET_OBJECTS:${obj}>)
      set_property(GLOBAL APPEND PROPERTY NAXO_VARIANT_${v}_OBJECTS ${obj})
    endif()
    target_sources(${obj} PRIVATE ${ARGN})
  endforeach()
endfunction()

# GoogleTest from the sources Debian's googletest package installs, built in every tree with
# that tree's compiler and flags.
macro(naxo_setup_gtest)
  if(NOT TARGET gtest)
    set(NAXO_GTEST_SRC /usr/src/googletest CACHE PATH "GoogleTest sources")
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(${NAXO_GTEST_SRC} ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
    foreach(t gtest gtest_main gmock gmock_main)
      if(TARGET ${t})
        target_compile_options(${t} PRIVATE -w)
      endif()
    endforeach()
  endif()
endmacro()

include(GoogleTest)

# naxo_require_targets(<target>...): a folder that needs another's targets says so; a missing one
# is a configure error, never a silently dropped subsystem.
function(naxo_require_targets)
  foreach(t ${ARGN})
    if(NOT TARGET ${t})
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR} needs target ${t}, which no folder defined")
    endif()
  endforeach()
endfunction()

# The subsystems a test label names (`ctest -L <subsystem>`).
set(NAXO_SUBSYSTEMS primitives umc mp3dec layer3 mc parsers module_config robustness platform base filter ui
    tools)
# The subsystem label of tests defined in the current folder, from the first folder under tests/:
# a subsystem's name, or a name that starts with one and "_" (filter_media: filter); umc_parsers
# is the parsers'. Any other folder is its own label.
function(naxo_default_label out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX MATCH "^[^/.][^/]*" first "${rel}")
  if(NOT first)
    message(FATAL_ERROR "a test outside tests/<subsystem>/ needs LABELS <subsystem> (${CMAKE_CURRENT_SOURCE_DIR})")
  endif()
  string(REGEX MATCH "^[a-z0-9]+" prefix "${first}")
  if(first STREQUAL "umc_parsers")
    set(first parsers)
  elseif(NOT first IN_LIST NAXO_SUBSYSTEMS AND prefix IN_LIST NAXO_SUBSYSTEMS)
    set(first ${prefix})
  endif()
  set(${out} ${first} PARENT_SCOPE)
endfunction()

# naxo_add_gtest(<name> SOURCES <...> LIBS <...> [NATIVE_ONLY] [WINDOWS_ONLY] [LABELS <...>])
# Natively every TEST is its own CTest case; under Wine one case per executable, so that the
# run does not pay a Wine process start for every test. LABELS names the subsystem (default: the
# folder under tests/), so that `ctest -L <subsystem>` runs all of its tests. A program whose
# tests passed but skipped some (or left out a build) ends with 77, which CTest shows as skipped.
function(naxo_add_gtest name)
  cmake_parse_arguments(T "NATIVE_ONLY;WINDOWS_ONLY" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(T_NATIVE_ONLY AND NOT NAXO_NATIVE)
    return()
  endif()
  if(T_WINDOWS_ONLY AND NOT NAXO_WINDOWS)
    return()
  endif()
  if(NOT T_LABELS)
    naxo_default_label(T_LABELS)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} naxo_test_main gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE NAXO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(NAXO_WINDOWS)
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77 LABELS "${T_LABELS}")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77 LABELS "${T_LABELS}")
  endif()
endfunction()
