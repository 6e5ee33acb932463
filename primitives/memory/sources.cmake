naxo_add_variant_sources(naxo_primitives
  ${CMAKE_CURRENT_LIST_DIR}/copy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/copy_kernel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fill_kernel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cache_lookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/swap.cpp)
