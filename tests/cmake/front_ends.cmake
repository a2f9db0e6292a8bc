# One job through the three front ends: every setting of the settings table through kelvra
# print, the filter (a raster written with libcups from the PPD's choices) and a real kelvra-app,
# byte for byte.
add_executable(kelvra_front_ends_test ${CMAKE_CURRENT_LIST_DIR}/../front_ends_test.cpp)
target_link_libraries(kelvra_front_ends_test PRIVATE kelvra_test_app kelvra_test_raster
                                                     kelvra_test_support kelvra_test_documents
                                                     GTest::gtest_main)
target_compile_definitions(kelvra_front_ends_test PRIVATE
  KELVRA_PPD="${KELVRA_PPD}" KELVRA_FILTER="$<TARGET_FILE:rastertokelvra>")
add_dependencies(kelvra_front_ends_test kelvra_ppd rastertokelvra kelvra-app kelvra kelvraprops
                 kelvrarender)
gtest_discover_tests(kelvra_front_ends_test PROPERTIES LABELS "app;cups")
