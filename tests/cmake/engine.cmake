# The graphics engine substitute (platform/engine).
add_executable(kelvra_engine_test ${CMAKE_CURRENT_LIST_DIR}/../engine_test.cpp)
target_link_libraries(kelvra_engine_test
  PRIVATE kelvra_engine kelvra_kernel kelvra_spooler kelvra_test_support GTest::gtest_main)
gtest_discover_tests(kelvra_engine_test)
