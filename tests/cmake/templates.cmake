# Plates from data: templates, data rows and codes in process, and `kelvra print --template` end
# to end, its codes read back from the decoded plates by zbarimg and dmtxread.
add_executable(kelvra_template_data_test ${CMAKE_CURRENT_LIST_DIR}/../template_data_test.cpp)
target_link_libraries(kelvra_template_data_test PRIVATE kelvra_job_templates GTest::gtest_main)
gtest_discover_tests(kelvra_template_data_test)

add_executable(kelvra_template_print_test ${CMAKE_CURRENT_LIST_DIR}/../template_print_test.cpp)
target_link_libraries(kelvra_template_print_test
  PRIVATE kelvra_test_support kelvra_decoder nlohmann_json::nlohmann_json GTest::gtest_main)
target_include_directories(kelvra_template_print_test PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(kelvra_template_print_test kelvra kelvraprops kelvrarender)
gtest_discover_tests(kelvra_template_print_test)
