# Spooler substitute tests.
add_executable(spooler_test ${CMAKE_CURRENT_SOURCE_DIR}/spooler_test.cpp)
target_link_libraries(spooler_test PRIVATE kelvra_test_support kelvra_spooler kelvra_kernel
                      SQLite::SQLite3 GTest::gtest_main)
add_dependencies(spooler_test kelvra_spoolss)
gtest_discover_tests(spooler_test)
