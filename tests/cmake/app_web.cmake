# The printer application's web pages in headless Chromium, and the application behind a private
# cupsd's driverless queue. Both run a real kelvra-app on a loopback port (app.cmake's fixture).
add_library(kelvra_test_browser STATIC ${CMAKE_CURRENT_LIST_DIR}/../support/browser.cpp)
target_include_directories(kelvra_test_browser PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../support)
target_link_libraries(kelvra_test_browser PRIVATE nlohmann_json::nlohmann_json)

add_executable(kelvra_app_web_test ${CMAKE_CURRENT_LIST_DIR}/../app_web_test.cpp)
target_link_libraries(kelvra_app_web_test PRIVATE kelvra_test_browser kelvra_test_app
                                                  kelvra_test_support kelvra_test_documents
                                                  kelvra_decoder ${KELVRA_CUPS_LIBS}
                                                  GTest::gtest_main)
# One screenshot of each page is kept here, to be looked at.
target_compile_definitions(kelvra_app_web_test PRIVATE
  KELVRA_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/app-screenshots")
add_dependencies(kelvra_app_web_test kelvra-app kelvraprops kelvrarender)
gtest_discover_tests(kelvra_app_web_test PROPERTIES LABELS app)

add_executable(kelvra_app_cups_test ${CMAKE_CURRENT_LIST_DIR}/../app_cups_test.cpp)
target_link_libraries(kelvra_app_cups_test PRIVATE kelvra_test_app kelvra_test_support
                                                   kelvra_test_documents kelvra_decoder
                                                   GTest::gtest_main)
add_dependencies(kelvra_app_cups_test kelvra-app kelvraprops kelvrarender)
gtest_discover_tests(kelvra_app_cups_test PROPERTIES LABELS app)

# Who may change what: every way in, with and without the administrator's password.
add_executable(kelvra_app_access_test ${CMAKE_CURRENT_LIST_DIR}/../app_access_test.cpp)
target_link_libraries(kelvra_app_access_test PRIVATE kelvra_test_browser kelvra_test_app
                                                     kelvra_test_support kelvra_test_documents
                                                     ${KELVRA_CUPS_LIBS}
                                                     GTest::gtest_main)
target_compile_definitions(kelvra_app_access_test PRIVATE KELVRA_APP_BIN="$<TARGET_FILE:kelvra-app>")
add_dependencies(kelvra_app_access_test kelvra-app kelvraprops kelvrarender)
gtest_discover_tests(kelvra_app_access_test PROPERTIES LABELS app)

# Plate names as people type them, through `kelvra forms add` and the Plates page.
add_executable(kelvra_plate_names_test ${CMAKE_CURRENT_LIST_DIR}/../plate_names_test.cpp)
target_link_libraries(kelvra_plate_names_test PRIVATE kelvra_test_browser kelvra_test_app
                                                      kelvra_test_support SQLite::SQLite3
                                                      GTest::gtest_main)
add_dependencies(kelvra_plate_names_test kelvra kelvra-app kelvraprops kelvrarender)
gtest_discover_tests(kelvra_plate_names_test PROPERTIES LABELS app)

# The HTTP API: every endpoint through a real kelvra-app, answers checked against the OpenAPI
# document with python3-jsonschema, jobs compared with `kelvra print`.
add_executable(kelvra_app_api_test ${CMAKE_CURRENT_LIST_DIR}/../app_api_test.cpp)
target_link_libraries(kelvra_app_api_test PRIVATE kelvra_test_browser kelvra_test_app
                                                  kelvra_test_support kelvra_test_documents
                                                  kelvra_decoder nlohmann_json::nlohmann_json
                                                  ${KELVRA_CUPS_LIBS} GTest::gtest_main)
target_compile_definitions(kelvra_app_api_test PRIVATE
  KELVRA_OPENAPI="${PROJECT_SOURCE_DIR}/app/openapi.json"
  KELVRA_API_VALIDATE="${CMAKE_CURRENT_LIST_DIR}/../api_validate.py"
  KELVRA_ASSET_TAG="${PROJECT_SOURCE_DIR}/assets/asset-tag/asset-tag.svg"
  KELVRA_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/app-screenshots")
add_dependencies(kelvra_app_api_test kelvra-app kelvra kelvraprops kelvrarender)
gtest_discover_tests(kelvra_app_api_test PROPERTIES LABELS app)
