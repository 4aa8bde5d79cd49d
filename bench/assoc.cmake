# Connect-and-release and 64-byte round trips of client associations with
# the test server (its echo mode), beside plain sockets on loopback.
tavl_bench(bench_assoc SOURCES assoc_bench.cc LIBS tavl_net pthread)
target_compile_definitions(bench_assoc PRIVATE ASF_TESTSERV="$<TARGET_FILE:asf_testserv>")
add_dependencies(bench_assoc asf_testserv)
add_dependencies(bench_assoc qzs_data)
target_compile_definitions(bench_assoc PRIVATE QZS_DATA_ROOT="${PROJECT_BINARY_DIR}/taverlin")
