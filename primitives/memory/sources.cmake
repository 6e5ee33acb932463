naxo_add_variant_sources(naxo_primitives ${CMAKE_CURRENT_LIST_DIR}/copy.cpp)
