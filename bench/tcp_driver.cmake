# Small-message round trips over the TCP driver beside a plain socket ping-pong.
tavl_bench(bench_tcp_driver SOURCES tcp_driver_bench.cc LIBS tavl_net pthread)
