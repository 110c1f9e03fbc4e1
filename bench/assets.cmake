add_executable(bench_assets ${CMAKE_CURRENT_SOURCE_DIR}/assets_bench.cc)
target_link_libraries(bench_assets PRIVATE dorir29_assets benchmark::benchmark dorir29_warnings)
