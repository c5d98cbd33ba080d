// A library of 16 bytes of initial-exec thread-local storage, which static-tls loads copy after
// copy into the C library's reserve for such storage.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the thread's own
alignas(16) thread_local char pad[16] __attribute__((tls_model("initial-exec")));

extern "C" __attribute__((visibility("default"))) char* static_tls_pad() {
  return pad;
}
