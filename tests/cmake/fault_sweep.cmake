# The fault sweep: a whole job through the job layer (sheet-less document call, two colour pages
# with text through the print host and the render module, one spooler job to a file) failed at
# every fault point of the platform in turn.
add_executable(kelvra_fault_sweep_test ${CMAKE_CURRENT_LIST_DIR}/../fault_sweep_test.cpp)
target_include_directories(kelvra_fault_sweep_test PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(kelvra_fault_sweep_test
  PRIVATE kelvra_job kelvra_test_support kelvra_engine kelvra_decoder kelvra_kernel kelvra_spooler
          SQLite::SQLite3 GTest::gtest_main)
add_dependencies(kelvra_fault_sweep_test kelvraprops kelvrarender)
gtest_discover_tests(kelvra_fault_sweep_test)
