// In the sanitizer build, the sanitizers report on standard output, which
// ctest shows with a failure, rather than on standard error, which a test
// may be capturing when the report comes and the process ends with it.
extern "C" const char* __asan_default_options() { return "log_path=stdout"; }
extern "C" const char* __ubsan_default_options() { return "log_path=stdout:print_stacktrace=1"; }
