# job::Print in process, against a temporary store and the built modules; jobs read back with the
# decoder.
add_executable(kelvra_print_call_test ${CMAKE_CURRENT_LIST_DIR}/../print_call_test.cpp)
target_link_libraries(kelvra_print_call_test
  PRIVATE kelvra_job kelvra_job_inputs kelvra_decoder kelvra_test_support GTest::gtest_main)
add_dependencies(kelvra_print_call_test kelvraprops kelvrarender)
gtest_discover_tests(kelvra_print_call_test)
