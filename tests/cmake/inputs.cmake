# Documents, plate sizes and the pre-flight check of the job layer (kelvra_job_inputs), with the
# tests' own documents (libpng, libjpeg, PDF by hand).
add_library(kelvra_test_documents STATIC ${CMAKE_CURRENT_LIST_DIR}/../support/make_documents.cpp)
target_include_directories(kelvra_test_documents PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../support)
target_link_libraries(kelvra_test_documents
  PUBLIC GTest::gtest PRIVATE PNG::PNG JPEG::JPEG)

add_executable(kelvra_documents_test ${CMAKE_CURRENT_LIST_DIR}/../documents_test.cpp)
target_link_libraries(kelvra_documents_test
  PRIVATE kelvra_job_inputs kelvra_test_documents kelvra_test_support PNG::PNG GTest::gtest_main)
target_compile_definitions(kelvra_documents_test PRIVATE
  KELVRA_FINDINGS_DIR="${PROJECT_SOURCE_DIR}/tests/data/findings")
gtest_discover_tests(kelvra_documents_test)

foreach(name preflight plate_size messages)
  add_executable(kelvra_${name}_test ${CMAKE_CURRENT_LIST_DIR}/../${name}_test.cpp)
  target_link_libraries(kelvra_${name}_test PRIVATE kelvra_job_inputs GTest::gtest_main)
  gtest_discover_tests(kelvra_${name}_test)
endforeach()

# kelvra print with documents and kelvra plates, run as a user runs them against a temporary
# store; jobs read back with the decoder.
foreach(name print_documents plates_cli messages_cli)
  add_executable(kelvra_${name}_test ${CMAKE_CURRENT_LIST_DIR}/../${name}_test.cpp)
  target_link_libraries(kelvra_${name}_test
    PRIVATE kelvra_test_support kelvra_test_documents kelvra_decoder nlohmann_json::nlohmann_json
            GTest::gtest_main)
  target_compile_definitions(kelvra_${name}_test PRIVATE KELVRA_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  add_dependencies(kelvra_${name}_test kelvra kelvraprops kelvrarender)
  gtest_discover_tests(kelvra_${name}_test)
endforeach()
# The progress line is looked at on a pseudo-terminal.
target_link_libraries(kelvra_print_documents_test PRIVATE util)
# The mistakes' huge test picture is compressed as it is made.
find_package(ZLIB REQUIRED)
target_link_libraries(kelvra_messages_cli_test PRIVATE ZLIB::ZLIB)
