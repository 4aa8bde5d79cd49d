# DATE and DATETIME text beside strftime and strptime.
tavl_bench(bench_datetime SOURCES datetime_bench.cc LIBS tavl_runtime)
add_dependencies(bench_datetime qzs_data)
target_compile_definitions(bench_datetime PRIVATE QZS_DATA_ROOT="${PROJECT_BINARY_DIR}/taverlin")
