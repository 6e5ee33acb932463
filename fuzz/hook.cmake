# Included into the root project (CMAKE_PROJECT_naxo_INCLUDE) by fuzz/build.sh: once the root
# directory has added every library, fuzz/targets.cmake adds the fuzz targets beside them.
set(NAXO_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
cmake_language(EVAL CODE
  "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL include [[${CMAKE_CURRENT_LIST_DIR}/targets.cmake]])")
