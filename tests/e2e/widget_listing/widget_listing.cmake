# The GTK module through which the end-to-end tests read the control's windows; built for the
# tests only, never installed or packaged.
add_library(control_test_widget_listing MODULE ${CMAKE_CURRENT_LIST_DIR}/widget_listing.cpp)
target_link_libraries(control_test_widget_listing PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(control_test_widget_listing PROPERTIES CXX_VISIBILITY_PRESET hidden)
