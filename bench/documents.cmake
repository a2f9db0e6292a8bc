# Reading documents (scaler, PNG, PDF) and the pre-flight check, in source pixels per second.
add_executable(kelvra_bench_documents ${CMAKE_CURRENT_LIST_DIR}/documents_bench.cpp)
target_link_libraries(kelvra_bench_documents
  PRIVATE kelvra_job_inputs PNG::PNG PkgConfig::CAIRO benchmark::benchmark)
