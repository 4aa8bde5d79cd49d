# Byte-tree look-up over single-byte and UTF-8 text beside glibc's mbrlen.
tavl_bench(bench_bytetree SOURCES bytetree_bench.cc LIBS tavl_locale tavl_bytetree_writer)
