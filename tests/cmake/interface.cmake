# The interface module's device-mode conversion: its sources compiled into the test with the
# interface build of the settings core, and the built libkelvraprops.so loaded by path.
add_executable(kelvra_convert_test
  ${CMAKE_CURRENT_LIST_DIR}/../convert_test.cpp
  ${PROJECT_SOURCE_DIR}/interface/convert.cpp)
target_include_directories(kelvra_convert_test PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(kelvra_convert_test
  PRIVATE kelvra_settings_interface kelvra_test_support GTest::gtest_main)
add_dependencies(kelvra_convert_test kelvraprops)
gtest_discover_tests(kelvra_convert_test)
