# Shared test fixture: a temporary spooler store per test and the build's lib folder; running the
# built kelvra command and other programs; a private cupsd on a loopback port.
add_library(kelvra_test_support STATIC ${CMAKE_CURRENT_SOURCE_DIR}/support/test_support.cpp
                                       ${CMAKE_CURRENT_SOURCE_DIR}/support/run_kelvra.cpp
                                       ${CMAKE_CURRENT_SOURCE_DIR}/support/process.cpp
                                       ${CMAKE_CURRENT_SOURCE_DIR}/support/cupsd.cpp)
target_include_directories(kelvra_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(kelvra_test_support PUBLIC kelvra_spooler kelvra_kernel GTest::gtest)
# KELVRA_FINDINGS: the inputs that fuzzing found faults with, kept as fixtures of the tests.
target_compile_definitions(kelvra_test_support PUBLIC KELVRA_LIB_DIR="${CMAKE_BINARY_DIR}/lib"
                           KELVRA_FINDINGS="${CMAKE_CURRENT_SOURCE_DIR}/data/findings"
                           PRIVATE KELVRA_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
# The private cupsd runs the system's scheduler with links to the system's ServerBin folders.
find_program(KELVRA_CUPSD_PROGRAM cupsd PATHS /usr/sbin /sbin REQUIRED)
target_compile_definitions(kelvra_test_support PRIVATE KELVRA_CUPSD="${KELVRA_CUPSD_PROGRAM}"
                           KELVRA_CUPS_SERVERBIN="${KELVRA_CUPS_SERVERBIN}")
