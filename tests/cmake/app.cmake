# The printer application: a real kelvra-app on a loopback port (tests/support/app_server.h),
# jobs sent over IPP with libcups and ipptool, outputs decoded with the decoder and compared with
# `kelvra print`.
add_library(kelvra_test_app STATIC ${CMAKE_CURRENT_LIST_DIR}/../support/app_server.cpp)
target_include_directories(kelvra_test_app PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../support)
target_link_libraries(kelvra_test_app PUBLIC kelvra_test_support ${KELVRA_CUPS_LIBS})
target_compile_definitions(kelvra_test_app PRIVATE KELVRA_APP="$<TARGET_FILE:kelvra-app>")
add_dependencies(kelvra_test_app kelvra-app)

add_executable(kelvra_app_test ${CMAKE_CURRENT_LIST_DIR}/../app_test.cpp)
target_link_libraries(kelvra_app_test PRIVATE kelvra_test_app kelvra_test_browser kelvra_test_support kelvra_test_raster
                                              kelvra_test_documents kelvra_decoder
                                              GTest::gtest_main)
target_compile_definitions(kelvra_app_test PRIVATE
  KELVRA_IPPTOOL_DIR="/usr/share/cups/ipptool" KELVRA_APP_BIN="$<TARGET_FILE:kelvra-app>")
add_dependencies(kelvra_app_test kelvra-app kelvra kelvraprops kelvrarender)
gtest_discover_tests(kelvra_app_test PROPERTIES LABELS app)

# The job's and the printer's attributes: page-ranges, values refused at submission, the reasons
# of failed jobs and the findings of printed ones beside `kelvra print`'s words, the inks as
# ipptool reads them.
add_executable(kelvra_app_job_attrs_test ${CMAKE_CURRENT_LIST_DIR}/../app_job_attrs_test.cpp)
target_link_libraries(kelvra_app_job_attrs_test PRIVATE kelvra_test_app kelvra_test_browser kelvra_test_raster kelvra_test_support
                                                        kelvra_test_documents kelvra_decoder
                                                        GTest::gtest_main)
add_dependencies(kelvra_app_job_attrs_test kelvra-app kelvra kelvraprops kelvrarender)
gtest_discover_tests(kelvra_app_job_attrs_test PROPERTIES LABELS app)
