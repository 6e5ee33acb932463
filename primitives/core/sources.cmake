# Processor detection and the class routines are not per-build: they run on any processor.
target_sources(naxo_primitives PRIVATE ${CMAKE_CURRENT_LIST_DIR}/cpu.cpp)
naxo_add_variant_sources(naxo_primitives ${CMAKE_CURRENT_LIST_DIR}/malloc.cpp)
