# Sample conversions, interleaving and the channel copy: four builds each.
naxo_add_variant_sources(naxo_primitives
  ${CMAKE_CURRENT_LIST_DIR}/sample_convert.cpp
  ${CMAKE_CURRENT_LIST_DIR}/norm_interleave.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interleave_i16.cpp
  ${CMAKE_CURRENT_LIST_DIR}/copy_to_channel.cpp)
