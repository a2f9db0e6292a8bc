# The pages scripts/bench_peers.sh gives each CUPS filter it compares (CUPS raster, colour and
# one bit) and the label the printer applications print (PNG).
add_executable(kelvra_bench_make_peer_rasters ${CMAKE_CURRENT_LIST_DIR}/make_peer_rasters.cpp)
target_link_libraries(kelvra_bench_make_peer_rasters PRIVATE PNG::PNG ${KELVRA_CUPS_LIBS})
