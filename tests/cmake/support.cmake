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

# No folder includes a private header of job/ or platform/ (x-private.h) but that folder itself
# (and the tests and benchmarks), nor a public header of that folder; the check run on this tree,
# and on a small tree that breaks the rule three times, where it must name each line.
add_test(NAME private_headers
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../private_headers_test.sh ${PROJECT_SOURCE_DIR})
add_test(NAME private_headers_refused
         COMMAND bash -c "out=$(bash \"$0\" \"$1\" 2>&1); status=$?; echo \"$out\"; [ $status -eq 1 ] && grep -q '^./app/server.cpp:1:' <<<\"$out\" && grep -q '^./tools/relative.cpp:1:' <<<\"$out\" && grep -q '^./job/public.h:2:' <<<\"$out\" && ! grep -q main.cpp <<<\"$out\""
                 ${CMAKE_CURRENT_LIST_DIR}/../private_headers_test.sh
                 ${CMAKE_CURRENT_LIST_DIR}/../data/private_headers)

# Raster streams written with libcups's own writer, for the tests of the filter and the printer
# application.
add_library(kelvra_test_raster STATIC ${CMAKE_CURRENT_SOURCE_DIR}/support/raster_writer.cpp)
target_include_directories(kelvra_test_raster PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(kelvra_test_raster PUBLIC ${KELVRA_CUPS_LIBS} GTest::gtest)
