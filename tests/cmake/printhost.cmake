# EngTextOut and the print host (platform/engine). The host's tests drive a small logging module
# built here and, for whole jobs, the render module, read back with the decoder.
add_executable(kelvra_textout_test ${CMAKE_CURRENT_LIST_DIR}/../textout_test.cpp)
target_link_libraries(kelvra_textout_test PRIVATE kelvra_engine kelvra_kernel GTest::gtest_main)
gtest_discover_tests(kelvra_textout_test)

# A printer graphics module that logs the host's calls and sends its pages' pixels as they are.
add_library(kelvra_fake_driver SHARED ${CMAKE_CURRENT_LIST_DIR}/../data/host/fake_module.cpp)
target_link_libraries(kelvra_fake_driver PRIVATE kelvra_engine)

add_executable(kelvra_host_test ${CMAKE_CURRENT_LIST_DIR}/../host_test.cpp)
target_include_directories(kelvra_host_test PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(kelvra_host_test
  PRIVATE kelvra_engine kelvra_decoder kelvra_test_support kelvra_spooler kelvra_kernel PNG::PNG
          GTest::gtest_main ${CMAKE_DL_LIBS})
add_dependencies(kelvra_host_test kelvra_fake_driver kelvrarender)
gtest_discover_tests(kelvra_host_test)
