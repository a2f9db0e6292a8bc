# One orientation rule on every way in: the same lying page and upright picture through kelvra
# print, a private cupsd's queue (the generated PPD, the staged filter) and kelvra-app, each job
# decoded and compared.
add_executable(kelvra_landscape_front_ends_test
               ${CMAKE_CURRENT_LIST_DIR}/../landscape_front_ends_test.cpp)
target_link_libraries(kelvra_landscape_front_ends_test PRIVATE kelvra_test_app kelvra_test_support
                                                               kelvra_test_documents kelvra_cups
                                                               kelvra_decoder GTest::gtest_main)
target_compile_definitions(kelvra_landscape_front_ends_test PRIVATE
  KELVRA_PPD="${KELVRA_PPD}"
  KELVRA_FILTER="$<TARGET_FILE:rastertokelvra>")
add_dependencies(kelvra_landscape_front_ends_test kelvra_ppd rastertokelvra kelvra kelvra-app
                 kelvraprops kelvrarender)
gtest_discover_tests(kelvra_landscape_front_ends_test PROPERTIES LABELS "cups;app")
