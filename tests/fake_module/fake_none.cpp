// An ordinary library that exports no Cryptoki entry point.
extern "C" int fake_library_version() {
  return 1;
}
