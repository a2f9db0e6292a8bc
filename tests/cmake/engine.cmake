# The graphics engine substitute (platform/engine). The engine writes and reads through the
# spooler substitute, so its test is built once that exists.
if(TARGET kelvra_engine AND TARGET kelvra_spooler)
  add_executable(kelvra_engine_test ${CMAKE_CURRENT_LIST_DIR}/../engine_test.cpp)
  target_link_libraries(kelvra_engine_test
    PRIVATE kelvra_engine kelvra_kernel kelvra_spooler GTest::gtest_main)
  if(TARGET kelvra_test_support)
    target_link_libraries(kelvra_engine_test PRIVATE kelvra_test_support)
    target_compile_definitions(kelvra_engine_test PRIVATE KELVRA_HAVE_TEST_SUPPORT=1)
  endif()
  gtest_discover_tests(kelvra_engine_test)
endif()
