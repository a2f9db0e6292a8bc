# Classification and halftoning throughput over a full-length page (ns per pixel).
add_executable(kelvra_bench_classify ${CMAKE_CURRENT_LIST_DIR}/classify_bench.cpp)
target_link_libraries(kelvra_bench_classify PRIVATE kelvra_render_pixels benchmark::benchmark)
