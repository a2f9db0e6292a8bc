# What installing puts in place: the configuration file of kelvra-app parsed and applied, and the
# whole installed set checked from the outside (tests/install_test.sh installs or packages this
# build, nothing compiled again, and runs it from a temporary root).
add_executable(kelvra_app_config_test ${CMAKE_CURRENT_LIST_DIR}/../app_config_test.cpp)
target_link_libraries(kelvra_app_config_test PRIVATE kelvra_app_config kelvra_test_app
                                                     kelvra_test_support GTest::gtest_main)
target_compile_definitions(kelvra_app_config_test PRIVATE KELVRA_APP="$<TARGET_FILE:kelvra-app>")
add_dependencies(kelvra_app_config_test kelvra-app kelvraprops kelvrarender)
gtest_discover_tests(kelvra_app_config_test PROPERTIES LABELS install)

add_test(NAME install_tree
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../install_test.sh ${CMAKE_BINARY_DIR}
                 ${PROJECT_VERSION} tree)
set_tests_properties(install_tree PROPERTIES LABELS install TIMEOUT 300 SKIP_RETURN_CODE 77)
# The Debian package of this build (not of a sanitizer build, which is not one to install).
if(NOT KELVRA_SANITIZE AND NOT KELVRA_FUZZ)
  add_test(NAME install_package
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../install_test.sh ${CMAKE_BINARY_DIR}
                   ${PROJECT_VERSION} package)
  set_tests_properties(install_package PROPERTIES LABELS install TIMEOUT 600 SKIP_RETURN_CODE 77)
endif()
