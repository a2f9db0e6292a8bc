# The shared settings core, tested once against each binding from one source: the cases that
# differ between the render and the interface build pick their expectation by the build.
add_executable(kelvra_settings_render_test ${CMAKE_CURRENT_LIST_DIR}/../settings_test.cpp)
target_link_libraries(kelvra_settings_render_test
  PRIVATE kelvra_settings_render kelvra_engine kelvra_test_support GTest::gtest_main)
gtest_discover_tests(kelvra_settings_render_test TEST_PREFIX "render.")

add_executable(kelvra_settings_interface_test ${CMAKE_CURRENT_LIST_DIR}/../settings_test.cpp)
target_link_libraries(kelvra_settings_interface_test
  PRIVATE kelvra_settings_interface kelvra_test_support GTest::gtest_main)
gtest_discover_tests(kelvra_settings_interface_test TEST_PREFIX "interface.")
