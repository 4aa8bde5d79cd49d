# Number formatting and conversion beside snprintf and strtod, in a generated locale.
tavl_bench(bench_numfmt SOURCES numfmt_bench.cc LIBS tavl_locale)
add_dependencies(bench_numfmt qzs_data)
target_compile_definitions(bench_numfmt PRIVATE QZS_DATA_ROOT="${PROJECT_BINARY_DIR}/taverlin")
