# Kernel substitute tests, with two tiny modules for the loader.
add_library(kelvra_test_dllinit MODULE ${CMAKE_CURRENT_SOURCE_DIR}/support/dll_init_module.cpp)
target_link_libraries(kelvra_test_dllinit PRIVATE kelvra_kernel)
set_target_properties(kelvra_test_dllinit PROPERTIES PREFIX "lib"
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)

add_library(kelvra_test_dllinit_fail MODULE ${CMAKE_CURRENT_SOURCE_DIR}/support/dll_init_module.cpp)
target_compile_definitions(kelvra_test_dllinit_fail PRIVATE KV_TEST_FAIL_ATTACH)
target_link_libraries(kelvra_test_dllinit_fail PRIVATE kelvra_kernel)
set_target_properties(kelvra_test_dllinit_fail PROPERTIES PREFIX "lib"
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)

add_library(kelvra_test_dllinit_keep MODULE ${CMAKE_CURRENT_SOURCE_DIR}/support/dll_init_module.cpp)
target_compile_definitions(kelvra_test_dllinit_keep PRIVATE KV_TEST_KEEP_ON_ATTACH)
target_link_libraries(kelvra_test_dllinit_keep PRIVATE kelvra_kernel)
set_target_properties(kelvra_test_dllinit_keep PROPERTIES PREFIX "lib"
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)

add_executable(kernel_test ${CMAKE_CURRENT_SOURCE_DIR}/kernel_test.cpp)
target_link_libraries(kernel_test PRIVATE kelvra_test_support kelvra_kernel GTest::gtest_main)
# The test modules report to a function of the test program.
set_target_properties(kernel_test PROPERTIES ENABLE_EXPORTS ON)
add_dependencies(kernel_test kelvra_test_dllinit kelvra_test_dllinit_fail kelvra_test_dllinit_keep
                 kelvra_spoolss)
gtest_discover_tests(kernel_test)

add_executable(kelvra_utf_test ${CMAKE_CURRENT_SOURCE_DIR}/utf_test.cpp)
target_link_libraries(kelvra_utf_test PRIVATE kelvra_platform_headers GTest::gtest_main)
gtest_discover_tests(kelvra_utf_test)

add_executable(kelvra_output_file_test ${CMAKE_CURRENT_SOURCE_DIR}/output_file_test.cpp)
target_link_libraries(kelvra_output_file_test PRIVATE kelvra_kernel GTest::gtest_main)
gtest_discover_tests(kelvra_output_file_test)
