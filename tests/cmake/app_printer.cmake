# The printer application as a person sets it up: the test page, the Security page, the start-up
# line and several printers of the configuration file, on a real kelvra-app (app.cmake's
# fixture), the pages in headless Chromium (app_web.cmake's browser).
add_executable(kelvra_app_printer_test ${CMAKE_CURRENT_LIST_DIR}/../app_printer_test.cpp)
target_link_libraries(kelvra_app_printer_test PRIVATE kelvra_test_browser kelvra_test_app
                                                      kelvra_test_support kelvra_test_documents
                                                      kelvra_decoder PNG::PNG ${KELVRA_CUPS_LIBS}
                                                      GTest::gtest_main)
target_compile_definitions(kelvra_app_printer_test PRIVATE
  KELVRA_APP_BIN="$<TARGET_FILE:kelvra-app>"
  KELVRA_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/app-screenshots")
add_dependencies(kelvra_app_printer_test kelvra-app kelvraprops kelvrarender)
gtest_discover_tests(kelvra_app_printer_test PROPERTIES LABELS app)

# The DNS-SD advertisement through a private avahi-daemon on its own dbus-daemon, in namespaces of
# its own (dnssd_test.sh); skipped where those cannot be made.
add_test(NAME app_dnssd_advertisement
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../dnssd_test.sh $<TARGET_FILE:kelvra-app>)
set_tests_properties(app_dnssd_advertisement PROPERTIES LABELS app TIMEOUT 120 SKIP_RETURN_CODE 77)
