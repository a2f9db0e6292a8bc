# Decoder of the printer's byte stream: parser, preview and the `kelvra decode` summary.
add_executable(decoder_test ${CMAKE_CURRENT_SOURCE_DIR}/decoder_test.cpp)
target_link_libraries(decoder_test PRIVATE kelvra_decoder PNG::PNG GTest::gtest_main)
target_compile_definitions(decoder_test
  PRIVATE KELVRA_DECODER_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data/decoder")
# The command-line test runs the built `kelvra decode`.
add_dependencies(decoder_test kelvra)
target_compile_definitions(decoder_test PRIVATE KELVRA_BIN="$<TARGET_FILE:kelvra>")
gtest_discover_tests(decoder_test)
