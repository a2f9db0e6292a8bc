# The job layer in process, against a temporary store and the built modules; jobs are read back
# with the decoder.
add_executable(kelvra_job_test ${CMAKE_CURRENT_LIST_DIR}/../job_test.cpp)
target_link_libraries(kelvra_job_test
  PRIVATE kelvra_job kelvra_job_inputs kelvra_decoder kelvra_test_support GTest::gtest_main)
add_dependencies(kelvra_job_test kelvraprops kelvrarender)
gtest_discover_tests(kelvra_job_test)
