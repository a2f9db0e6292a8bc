# The window manager and common property sheet UI substitute (platform/ui).
# A small module with a string table, a dialog template and a sheet entry point, loaded by the
# tests with LoadLibraryW.
add_library(kelvra_ui_test_module SHARED
  ${CMAKE_CURRENT_LIST_DIR}/../data/ui_module/ui_module.cpp)
target_link_libraries(kelvra_ui_test_module PRIVATE kelvra_ui kelvra_kernel)

add_executable(kelvra_ui_test ${CMAKE_CURRENT_LIST_DIR}/../ui_test.cpp)
target_include_directories(kelvra_ui_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../data/ui_module)
target_link_libraries(kelvra_ui_test PRIVATE kelvra_ui kelvra_kernel GTest::gtest_main)
target_compile_definitions(kelvra_ui_test PRIVATE
  KELVRA_UI_TEST_MODULE="$<TARGET_FILE:kelvra_ui_test_module>")
add_dependencies(kelvra_ui_test kelvra_ui_test_module)
gtest_discover_tests(kelvra_ui_test)
