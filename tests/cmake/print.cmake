# `kelvra print`, the main job, run end to end against a temporary store; its jobs are read back
# with the decoder and its test pictures with libpng.
add_executable(kelvra_print_test ${CMAKE_CURRENT_LIST_DIR}/../print_test.cpp)
target_link_libraries(kelvra_print_test
  PRIVATE kelvra_test_support kelvra_test_documents kelvra_decoder PNG::PNG GTest::gtest_main)
target_compile_definitions(kelvra_print_test PRIVATE
  KELVRA_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
  KELVRA_PRINT_DATA="${CMAKE_CURRENT_LIST_DIR}/../data/print"
  # One preview of each kind of plate is kept here, to be looked at.
  KELVRA_PREVIEW_DIR="${CMAKE_BINARY_DIR}/previews")
add_dependencies(kelvra_print_test kelvra kelvraprops kelvrarender)
gtest_discover_tests(kelvra_print_test)

# Text in every script, printed and compared with FreeType and HarfBuzz drawing the same lines.
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
add_executable(kelvra_text_scripts_test ${CMAKE_CURRENT_LIST_DIR}/../text_scripts_test.cpp)
target_link_libraries(kelvra_text_scripts_test
  PRIVATE kelvra_test_support kelvra_decoder Freetype::Freetype Fontconfig::Fontconfig
          PkgConfig::HARFBUZZ GTest::gtest_main)
add_dependencies(kelvra_text_scripts_test kelvra kelvraprops kelvrarender)
gtest_discover_tests(kelvra_text_scripts_test)
