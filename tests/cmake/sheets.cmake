# The property sheets, their callbacks and the plates, driven through the common property sheet
# UI substitute with its scripted front end; the module is reached only through its exports
# (libkelvraprops.so loaded by path). sheet_cli_test runs `kelvra sheet` and `kelvra forms`.
foreach(name sheets callbacks plates)
  add_executable(kelvra_${name}_test ${CMAKE_CURRENT_LIST_DIR}/../${name}_test.cpp)
  target_include_directories(kelvra_${name}_test PRIVATE ${PROJECT_SOURCE_DIR}
                                                         ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(kelvra_${name}_test
    PRIVATE kelvra_test_support kelvra_ui kelvra_kernel kelvra_spooler GTest::gtest_main)
  add_dependencies(kelvra_${name}_test kelvraprops)
  gtest_discover_tests(kelvra_${name}_test)
endforeach()
add_executable(kelvra_sheet_cli_test ${CMAKE_CURRENT_LIST_DIR}/../sheet_cli_test.cpp)
target_include_directories(kelvra_sheet_cli_test PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(kelvra_sheet_cli_test
  PRIVATE kelvra_test_support nlohmann_json::nlohmann_json GTest::gtest_main)
add_dependencies(kelvra_sheet_cli_test kelvra kelvraprops)
gtest_discover_tests(kelvra_sheet_cli_test)
