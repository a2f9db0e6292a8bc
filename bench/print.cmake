# The documents scripts/bench_print.sh prints with `kelvra print` (a photo-like 80 x 500 mm
# picture as PNG and JPEG, a PDF label).
add_executable(kelvra_bench_make_print_inputs ${CMAKE_CURRENT_LIST_DIR}/make_print_inputs.cpp)
target_link_libraries(kelvra_bench_make_print_inputs PRIVATE PNG::PNG JPEG::JPEG PkgConfig::CAIRO)
# A long CUPS raster job for scripts/filter_memory.sh.
add_executable(kelvra_bench_make_raster ${CMAKE_CURRENT_LIST_DIR}/make_raster.cpp)
target_link_libraries(kelvra_bench_make_raster PRIVATE ${KELVRA_CUPS_LIBS})
