# The SQLI message buffer's put and get of 16- and 32-bit values and strings
# beside a plain memcpy-based codec.
tavl_bench(bench_msgbuf SOURCES msgbuf_bench.cc LIBS tavl_sqlclient tavl_runtime_testdata)
# Every loop starts a 64-byte line: on the development machine the same
# loop timed 0.55 or 1.0 times its copy by where it happened to lie, which
# swamps the difference between the codecs.
target_compile_options(bench_msgbuf PRIVATE -falign-loops=64)
