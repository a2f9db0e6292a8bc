# The kelvra command, run as a user runs it against a temporary store.
add_executable(kelvra_cli_test ${CMAKE_CURRENT_LIST_DIR}/../cli_test.cpp)
target_link_libraries(kelvra_cli_test PRIVATE kelvra_test_support GTest::gtest_main)
add_dependencies(kelvra_cli_test kelvra kelvraprops)
gtest_discover_tests(kelvra_cli_test)

# The command's files: what its writers refuse, what its readers take, what it leaves behind. A
# reader that waited on a pipe or read an endless device would hang: the bound turns that into a
# failure.
add_executable(kelvra_cli_files_test ${CMAKE_CURRENT_LIST_DIR}/../cli_files_test.cpp)
target_link_libraries(kelvra_cli_files_test PRIVATE kelvra_test_support GTest::gtest_main)
add_dependencies(kelvra_cli_files_test kelvra kelvraprops kelvrarender)
gtest_discover_tests(kelvra_cli_files_test PROPERTIES TIMEOUT 120)
