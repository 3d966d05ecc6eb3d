// The sanitizers' defaults for every test program; the environment still
// overrides them. Dynamic thread-local storage is not traced: reading it
// while collecting leaks at exit crashed the tracer in some builds.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0";
}
extern "C" const char* __ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1";
}
