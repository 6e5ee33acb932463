# The property-page base class, a target of its own (only the pages link it).
if(NAXO_WINDOWS)
  add_library(naxo_dshow_proppage STATIC ${CMAKE_CURRENT_LIST_DIR}/proppage.cpp)
  target_include_directories(naxo_dshow_proppage PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(naxo_dshow_proppage PUBLIC naxo_dshow naxo_atl ole32 oleaut32 uuid user32)
endif()
