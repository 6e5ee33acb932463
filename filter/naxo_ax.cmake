# The COM server naxo.ax (Windows only): the factory table, the exports (naxo.def) and the
# registration data, linked statically.
if(NAXO_WINDOWS)
  # The registration data, and the pass-through filter the base-layer tests use.
  add_library(naxo_passthrough STATIC
    ${CMAKE_CURRENT_LIST_DIR}/registration.cpp
    ${CMAKE_CURRENT_LIST_DIR}/passthrough.cpp)
  target_include_directories(naxo_passthrough PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(naxo_passthrough PUBLIC naxo_dshow naxo_atl strmiids ole32 oleaut32 uuid advapi32)

  add_library(naxo_ax SHARED
    ${CMAKE_CURRENT_LIST_DIR}/module.cpp
    ${CMAKE_CURRENT_LIST_DIR}/naxo.def)
  set_target_properties(naxo_ax PROPERTIES OUTPUT_NAME naxo PREFIX "" SUFFIX ".ax")
  target_include_directories(naxo_ax PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(naxo_ax PRIVATE naxo_ui_pages naxo_ui_resources naxo_filter_object naxo_passthrough naxo_dshow_server naxo_dshow naxo_atl strmiids ole32 oleaut32 uuid advapi32)
endif()
