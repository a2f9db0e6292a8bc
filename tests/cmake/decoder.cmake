# Decoder of the printer's byte stream: parser, preview and the `kelvra decode` summary.
if(NOT TARGET kelvra_decoder)
  # tools/ adds the decoder itself once its folder is registered; until then it is added here.
  add_subdirectory(${CMAKE_SOURCE_DIR}/tools/decoder ${CMAKE_BINARY_DIR}/tools/decoder)
endif()
add_executable(decoder_test ${CMAKE_CURRENT_SOURCE_DIR}/decoder_test.cpp)
target_link_libraries(decoder_test PRIVATE kelvra_decoder PNG::PNG GTest::gtest_main)
target_compile_definitions(decoder_test
  PRIVATE KELVRA_DECODER_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data/decoder")
gtest_discover_tests(decoder_test)
