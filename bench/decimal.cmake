# DECIMAL add, multiply and pack beside Python's decimal module, and
# text_to_double beside strtod, in the generated en_US locale.
tavl_bench(bench_decimal SOURCES decimal_bench.cc LIBS tavl_runtime)
add_dependencies(bench_decimal qzs_data)
target_compile_definitions(bench_decimal PRIVATE QZS_DATA_ROOT="${PROJECT_BINARY_DIR}/taverlin"
                           DECIMAL_BENCH_PY="${CMAKE_CURRENT_SOURCE_DIR}/decimal_bench.py")
