# Float and 16-bit arithmetic, dot products, bitwise logic and shifts: every source in four builds.
naxo_add_variant_sources(naxo_primitives
  ${CMAKE_CURRENT_LIST_DIR}/float_arith.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dot_family.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scale_i16.cpp
  ${CMAKE_CURRENT_LIST_DIR}/add_i16.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shift.cpp)
