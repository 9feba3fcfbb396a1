# A gtest main that starts a QApplication first; include it from a test folder.
if(NOT TARGET kv_test_qtmain)
  add_library(kv_test_qtmain STATIC ${CMAKE_CURRENT_LIST_DIR}/QtTestMain.cpp)
  target_link_libraries(kv_test_qtmain PUBLIC Qt6::Widgets GTest::gtest)
  target_include_directories(kv_test_qtmain PUBLIC ${PROJECT_SOURCE_DIR})
endif()
