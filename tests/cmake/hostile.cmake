# Hostile documents through `kelvra print` and the child reader that draws PDF and SVG documents
# (job/reader_child.h); the 30-million-rectangle PDF is made by the test with zlib.
find_package(ZLIB REQUIRED)
add_executable(kelvra_hostile_documents_test ${CMAKE_CURRENT_LIST_DIR}/../hostile_documents_test.cpp)
target_link_libraries(kelvra_hostile_documents_test
  PRIVATE kelvra_job_inputs kelvra_test_support kelvra_test_documents ZLIB::ZLIB GTest::gtest_main)
target_compile_definitions(kelvra_hostile_documents_test PRIVATE
  KELVRA_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
  KELVRA_HOSTILE_DIR="${PROJECT_SOURCE_DIR}/tests/data/hostile"
  KELVRA_FINDINGS_DIR="${PROJECT_SOURCE_DIR}/tests/data/findings")
add_dependencies(kelvra_hostile_documents_test kelvra kelvraprops kelvrarender)
gtest_discover_tests(kelvra_hostile_documents_test)

# The same in the printer application (tests/support/app_server.h): a refused drawing, the Plates
# page and Cancel-Job while a PDF draws.
add_executable(kelvra_app_hostile_test ${CMAKE_CURRENT_LIST_DIR}/../app_hostile_test.cpp)
target_link_libraries(kelvra_app_hostile_test
  PRIVATE kelvra_test_app kelvra_test_browser kelvra_test_support kelvra_test_documents
          GTest::gtest_main)
target_compile_definitions(kelvra_app_hostile_test PRIVATE
  KELVRA_HOSTILE_DIR="${PROJECT_SOURCE_DIR}/tests/data/hostile")
add_dependencies(kelvra_app_hostile_test kelvra-app)
gtest_discover_tests(kelvra_app_hostile_test PROPERTIES LABELS app)

# The application's spool: a document over the limit and jobs over the quota refused as they
# stream in (a chunked gigabyte is sent).
add_executable(kelvra_app_spool_test ${CMAKE_CURRENT_LIST_DIR}/../app_spool_test.cpp)
target_link_libraries(kelvra_app_spool_test PRIVATE kelvra_test_app kelvra_test_support
                                                    GTest::gtest_main)
add_dependencies(kelvra_app_spool_test kelvra-app)
gtest_discover_tests(kelvra_app_spool_test PROPERTIES LABELS app)
