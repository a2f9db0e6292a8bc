# What installing puts in place: the configuration file of kelvra-app parsed and applied, and the
# whole installed set checked from the outside (tests/install_test.sh installs this build into a
# temporary root and runs it from there).
add_executable(kelvra_app_config_test ${CMAKE_CURRENT_LIST_DIR}/../app_config_test.cpp)
target_link_libraries(kelvra_app_config_test PRIVATE kelvra_app_config kelvra_test_support
                                                     GTest::gtest_main)
gtest_discover_tests(kelvra_app_config_test PROPERTIES LABELS install)

add_test(NAME install_tree
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../install_test.sh ${CMAKE_BINARY_DIR}
                 ${PROJECT_VERSION})
set_tests_properties(install_tree PROPERTIES LABELS install TIMEOUT 300)
