# libFuzzer targets (included at the end of the root directory by hook.cmake), built only in the clang tree that fuzz/build.sh configures (the whole tree is
# compiled with -fsanitize=fuzzer-no-link,address,undefined; the targets link the fuzzer's main).

# naxo_add_fuzzer(<name> SOURCES <...> LIBS <...>): the target fuzz_<name>.
function(naxo_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  foreach(lib ${F_LIBS})
    if(NOT TARGET ${lib})
      message(STATUS "fuzz_${name}: waiting for ${lib}")
      return()
    endif()
  endforeach()
  list(TRANSFORM F_SOURCES PREPEND ${NAXO_FUZZ_DIR}/)
  add_executable(fuzz_${name} ${F_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
  target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

naxo_add_fuzzer(codec SOURCES fuzz_codec.cpp LIBS naxo_mp3dec)
naxo_add_fuzzer(huffman SOURCES fuzz_huffman.cpp LIBS naxo_mp3dec)
