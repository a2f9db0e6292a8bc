# The page rasterisers, the landscape turn, the page path against the step-by-step path and the
# surface, document and page functions of the render module, reached through kelvra_render_core;
# the printer's bytes are read back with the decoder.
foreach(name pages landscape surface pagepath)
  add_executable(kelvra_${name}_test ${CMAKE_CURRENT_LIST_DIR}/../${name}_test.cpp)
  target_include_directories(kelvra_${name}_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(kelvra_${name}_test PRIVATE kelvra_render_core kelvra_decoder
                                                   kelvra_test_support kelvra_engine
                                                   kelvra_spooler GTest::gtest_main)
  gtest_discover_tests(kelvra_${name}_test)
endforeach()
# The page path is compared with the step-by-step path, the oracle.
target_link_libraries(kelvra_pagepath_test PRIVATE kelvra_render_oracle)
# Whole jobs run through the print host, which loads the module from the build's lib folder.
add_dependencies(kelvra_pages_test kelvrarender)
