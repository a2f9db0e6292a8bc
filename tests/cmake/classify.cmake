# Colour classification and halftoning (render/classify, render/halftone).
add_executable(kelvra_classify_test ${CMAKE_CURRENT_LIST_DIR}/../classify_test.cpp)
target_link_libraries(kelvra_classify_test PRIVATE kelvra_render_pixels GTest::gtest_main)
gtest_discover_tests(kelvra_classify_test)

add_executable(kelvra_halftone_test ${CMAKE_CURRENT_LIST_DIR}/../halftone_test.cpp)
target_link_libraries(kelvra_halftone_test PRIVATE kelvra_render_pixels GTest::gtest_main)
gtest_discover_tests(kelvra_halftone_test)
