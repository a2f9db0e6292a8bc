# A whole page through the portrait and landscape rasterisers, spooler writes included
# (ns per pixel, pages per second).
add_executable(kelvra_bench_pages ${CMAKE_CURRENT_LIST_DIR}/pages_bench.cpp)
target_link_libraries(kelvra_bench_pages PRIVATE kelvra_render_core kelvra_render_oracle
                                                 kelvra_engine kelvra_spooler benchmark::benchmark)
