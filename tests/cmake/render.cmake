# The render module's front door: device instance and pool, capability records, command stream.
# Internal functions are reached through kelvra_render_core; the module's behaviour through
# libkelvrarender.so, loaded with dlopen from the build's lib folder.
add_executable(kelvra_render_entry_test ${CMAKE_CURRENT_LIST_DIR}/../render_entry_test.cpp)
target_link_libraries(kelvra_render_entry_test PRIVATE kelvra_render_core kelvra_test_support
                                                       kelvra_engine kelvra_spooler
                                                       GTest::gtest_main ${CMAKE_DL_LIBS})
add_dependencies(kelvra_render_entry_test kelvrarender)
gtest_discover_tests(kelvra_render_entry_test)

add_executable(kelvra_devcaps_test ${CMAKE_CURRENT_LIST_DIR}/../devcaps_test.cpp)
target_link_libraries(kelvra_devcaps_test PRIVATE kelvra_render_core kelvra_test_support
                                                  kelvra_engine kelvra_spooler GTest::gtest_main)
gtest_discover_tests(kelvra_devcaps_test)

add_executable(kelvra_command_test ${CMAKE_CURRENT_LIST_DIR}/../command_test.cpp)
target_link_libraries(kelvra_command_test PRIVATE kelvra_render_core kelvra_test_support
                                                  kelvra_engine kelvra_spooler GTest::gtest_main)
gtest_discover_tests(kelvra_command_test)

# The module exports exactly DrvEnableDriver.
add_test(NAME kelvrarender_exports
         COMMAND sh -c "test \"$(nm -D --defined-only \"$0\" | awk '{print $NF}')\" = DrvEnableDriver"
                 $<TARGET_FILE:kelvrarender>)

# The module needs no library beyond the engine substitute and the C and C++ runtimes (and the
# sanitizers' in a sanitizer build); in particular not Highway's, whose headers its vector kernels
# use: the library's start-up would cost every program that loads the module some milliseconds.
add_test(NAME kelvrarender_needs
         COMMAND sh -c "! readelf -d \"$0\" | awk '/NEEDED/ {print $NF}' | tr -d '[]' | grep -Ev '^lib(kelvra_engine|stdc[+][+]|m|gcc_s|c|asan|ubsan)[.]so'"
                 $<TARGET_FILE:kelvrarender>)

# The step-by-step page path lives in the oracle library only: neither the module nor its core
# library holds a symbol of it (their symbol tables, local ones included), while the oracle's
# does (so the check reads names it would find).
add_test(NAME kelvrarender_without_oracle
         COMMAND sh -c "nm -C \"$2\" | grep -q StepwisePortraitPage && ! nm -C \"$0\" \"$1\" | grep -i stepwise"
                 $<TARGET_FILE:kelvrarender> $<TARGET_FILE:kelvra_render_core>
                 $<TARGET_FILE:kelvra_render_oracle>)
