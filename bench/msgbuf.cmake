# The SQLI message buffer's put and get of 16- and 32-bit values and strings
# beside a plain memcpy-based codec.
tavl_bench(bench_msgbuf SOURCES msgbuf_bench.cc LIBS tavl_sqlclient tavl_runtime_testdata)
