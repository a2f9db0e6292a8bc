# The CUPS queue: the page header check, the generated PPD, and printing through a real, private
# cupsd on a loopback port (the fixture itself, the filter alone and behind the scheduler).
add_executable(kelvra_cups_test ${CMAKE_CURRENT_LIST_DIR}/../cups_test.cpp)
# It writes pictures and PDF documents with the tests' document writers and rasters with libcups,
# and reads jobs back with the decoder.
target_link_libraries(kelvra_cups_test PRIVATE kelvra_test_support kelvra_test_documents kelvra_test_raster
                                               kelvra_cups_ppd kelvra_cups kelvra_decoder
                                               GTest::gtest_main)
target_compile_definitions(kelvra_cups_test PRIVATE
  KELVRA_PPD="${KELVRA_PPD}"
  KELVRA_FILTER="$<TARGET_FILE:rastertokelvra>"
  KELVRA_BIN="$<TARGET_FILE:kelvra>"
  KELVRA_CMAKE="${CMAKE_COMMAND}"
  KELVRA_BUILD_DIR="${CMAKE_BINARY_DIR}"
  KELVRA_CUPS_SERVERBIN="${KELVRA_CUPS_SERVERBIN}"
  KELVRA_CUPS_DATADIR="${KELVRA_CUPS_DATADIR}"
  KELVRA_INSTALL_LIBDIR="${CMAKE_INSTALL_PREFIX}/${KELVRA_PRIVATE_LIBDIR}")
add_dependencies(kelvra_cups_test kelvra_ppd rastertokelvra kelvra kelvraprops kelvrarender)
gtest_discover_tests(kelvra_cups_test PROPERTIES LABELS cups)

# The filter leaves nothing in its TMPDIR however it ends (SIGTERM at several moments, a closed
# output).
add_executable(kelvra_filter_cleanup_test ${CMAKE_CURRENT_LIST_DIR}/../filter_cleanup_test.cpp
                                          ${PROJECT_SOURCE_DIR}/cups/filter_messages.cpp)
target_include_directories(kelvra_filter_cleanup_test PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(kelvra_filter_cleanup_test PRIVATE kelvra_test_support kelvra_test_raster ${KELVRA_CUPS_LIBS}
                                                         GTest::gtest_main)
target_compile_definitions(kelvra_filter_cleanup_test PRIVATE
  KELVRA_FILTER="$<TARGET_FILE:rastertokelvra>")
add_dependencies(kelvra_filter_cleanup_test rastertokelvra kelvraprops kelvrarender)
gtest_discover_tests(kelvra_filter_cleanup_test PROPERTIES LABELS cups)

# The filter's raster reader against libcups's writer.
add_executable(kelvra_raster_stream_test ${CMAKE_CURRENT_LIST_DIR}/../raster_stream_test.cpp)
target_link_libraries(kelvra_raster_stream_test PRIVATE kelvra_cups GTest::gtest_main)
gtest_discover_tests(kelvra_raster_stream_test PROPERTIES LABELS cups)
