# The kelvra command, run as a user runs it against a temporary store.
add_executable(kelvra_cli_test ${CMAKE_CURRENT_LIST_DIR}/../cli_test.cpp)
target_link_libraries(kelvra_cli_test PRIVATE kelvra_test_support GTest::gtest_main)
add_dependencies(kelvra_cli_test kelvra kelvraprops)
gtest_discover_tests(kelvra_cli_test)
