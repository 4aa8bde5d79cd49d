# Code-set conversion through loaded converters beside glibc's iconv.
tavl_bench(bench_convert SOURCES convert_bench.cc LIBS tavl_locale tavl_bytetree_writer)
