# Fetching 100,000 rows of 10 columns through a cursor at fetch sizes of 4
# and 32 KB, beside a plain socket read of the same reply bytes.
tavl_bench(bench_stmt_fetch SOURCES stmt_fetch_bench.cc LIBS tavl_sqlclient tavl_runtime_testdata)
add_dependencies(bench_stmt_fetch qzs_data msg_data sqlstate_data)
target_compile_definitions(bench_stmt_fetch PRIVATE TAVL_TEST_DATA_ROOT="${PROJECT_BINARY_DIR}/taverlin")
