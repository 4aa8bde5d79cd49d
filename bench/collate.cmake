# Collation and sort keys of the generated locales beside glibc's strcoll and
# strxfrm in the same locales compiled by localedef.
tavl_bench(bench_collate SOURCES collate_bench.cc LIBS tavl_locale)
add_dependencies(bench_collate qzs_data)
target_compile_definitions(bench_collate PRIVATE QZS_DATA_ROOT="${PROJECT_BINARY_DIR}/taverlin")
