# The CUPS queue through a real, private cupsd on a loopback port: the fixture itself, the
# generated PPD, the raster filter alone and behind the scheduler.
add_executable(kelvra_cups_test ${CMAKE_CURRENT_LIST_DIR}/../cups_test.cpp)
target_link_libraries(kelvra_cups_test PRIVATE kelvra_test_support GTest::gtest_main)
gtest_discover_tests(kelvra_cups_test PROPERTIES LABELS cups)
