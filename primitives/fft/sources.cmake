# The complex FFT engine: sizes, set-up, forward entry, permutations and kernels of every build.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
set(_fft_gen ${CMAKE_CURRENT_BINARY_DIR}/fft)
add_custom_command(
  OUTPUT ${_fft_gen}/fft_sine_table.inc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_fft_gen}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/gen_sine_table.py ${_fft_gen}/fft_sine_table.inc
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/gen_sine_table.py
  VERBATIM)
# One copy of the read-only sine table serves all four builds.
target_sources(naxo_primitives PRIVATE ${CMAKE_CURRENT_LIST_DIR}/sine_table.cpp ${_fft_gen}/fft_sine_table.inc)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/sine_table.cpp PROPERTIES
  INCLUDE_DIRECTORIES ${_fft_gen} OBJECT_DEPENDS ${_fft_gen}/fft_sine_table.inc)
naxo_add_variant_sources(naxo_primitives
  ${CMAKE_CURRENT_LIST_DIR}/sizes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/init.cpp
  ${CMAKE_CURRENT_LIST_DIR}/forward.cpp
  ${CMAKE_CURRENT_LIST_DIR}/small.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bitrev.cpp
  ${CMAKE_CURRENT_LIST_DIR}/radix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/large.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decim8.cpp)
