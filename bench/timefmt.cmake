# Time formatting and parsing beside strftime and strptime, in a generated locale.
tavl_bench(bench_timefmt SOURCES timefmt_bench.cc LIBS tavl_locale)
add_dependencies(bench_timefmt qzs_data)
target_compile_definitions(bench_timefmt PRIVATE QZS_DATA_ROOT="${PROJECT_BINARY_DIR}/taverlin")
