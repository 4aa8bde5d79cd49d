# CONNECT + DATABASE + DISCONNECT of the SQL client against a minimal SQLI
# answerer, beside the network layer's bare association connect and release.
tavl_bench(bench_sqlconn SOURCES sqlconn_bench.cc LIBS tavl_sqlclient)
target_compile_definitions(bench_sqlconn PRIVATE SQLI_ANSWER="$<TARGET_FILE:sqli_answer>"
                           QZS_DATA_ROOT="${PROJECT_BINARY_DIR}/taverlin")
add_dependencies(bench_sqlconn sqli_answer qzs_data sqlstate_data)
