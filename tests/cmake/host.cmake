# The interface module's start-up, printer events, capability queries and option items.
# startup_test and caps_test reach the module only through its exports (loaded from the build's
# lib folder); optitems_test works on the module's internals (kelvra_interface_core).
foreach(name startup caps)
  add_executable(kelvra_${name}_test ${CMAKE_CURRENT_LIST_DIR}/../${name}_test.cpp)
  target_include_directories(kelvra_${name}_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(kelvra_${name}_test
    PRIVATE kelvra_test_support kelvra_kernel kelvra_spooler GTest::gtest_main)
  add_dependencies(kelvra_${name}_test kelvraprops)
  gtest_discover_tests(kelvra_${name}_test)
endforeach()
# The cache refresh loads the spooler service substitute by name; the capability test also
# runs `kelvra caps`.
target_link_libraries(kelvra_caps_test PRIVATE nlohmann_json::nlohmann_json)
target_compile_definitions(kelvra_caps_test PRIVATE KELVRA_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
add_dependencies(kelvra_caps_test kelvra)
add_dependencies(kelvra_startup_test kelvra_spoolss)
# The resource tests read the module's string table and dialog through the window manager.
target_link_libraries(kelvra_startup_test PRIVATE kelvra_ui)

add_executable(kelvra_optitems_test ${CMAKE_CURRENT_LIST_DIR}/../optitems_test.cpp)
target_link_libraries(kelvra_optitems_test
  PRIVATE kelvra_interface_core kelvra_test_support GTest::gtest_main)
add_dependencies(kelvra_optitems_test kelvraprops)
gtest_discover_tests(kelvra_optitems_test)
