# Transform and entropy-decoding primitives. Their constant tables are generated into the build
# tree from tables/synthesis_window.csv (the window) and computed there (everything else).
find_package(Python3 COMPONENTS Interpreter REQUIRED)
set(_transform_gen ${CMAKE_CURRENT_BINARY_DIR}/transform/transform_tables.cpp)
add_custom_command(
  OUTPUT ${_transform_gen}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/transform
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/gen_tables.py
          ${PROJECT_SOURCE_DIR}/tables/synthesis_window.csv ${_transform_gen}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/gen_tables.py ${PROJECT_SOURCE_DIR}/tables/synthesis_window.csv
  COMMENT "Generating the transform primitives' tables"
  VERBATIM)
naxo_add_variant_sources(naxo_primitives
  ${_transform_gen}
  ${CMAKE_CURRENT_LIST_DIR}/synth.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imdct.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imdct_pow2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imdct_twiddle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/requant.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sort.cpp
  ${CMAKE_CURRENT_LIST_DIR}/huff_build.cpp
  ${CMAKE_CURRENT_LIST_DIR}/huff_decode.cpp)
