# Shared test fixture: a temporary spooler store per test and the build's lib folder; and running
# the built kelvra command.
add_library(kelvra_test_support STATIC ${CMAKE_CURRENT_SOURCE_DIR}/support/test_support.cpp
                                       ${CMAKE_CURRENT_SOURCE_DIR}/support/run_kelvra.cpp)
target_include_directories(kelvra_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(kelvra_test_support PUBLIC kelvra_spooler kelvra_kernel GTest::gtest)
target_compile_definitions(kelvra_test_support PUBLIC KELVRA_LIB_DIR="${CMAKE_BINARY_DIR}/lib"
                           PRIVATE KELVRA_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
