// The module a run loads when the command line names none: a fact of each
// platform.
#pragma once

// What the default module is.
enum class DefaultModuleKind {
  vendor_module,  // the token vendor's DLL, found beside the program or on PATH
  p11kit_proxy,   // p11-kit's proxy: every module registered with p11-kit
};

struct DefaultModule {
  DefaultModuleKind kind;
  const char* path;     // handed to the loader as it is: a bare name, found by the system's search
  const char* package;  // the package that installs it (Debian's name), where one does; else null
};

#if defined(_WIN32)
inline constexpr DefaultModule platform_default_module{DefaultModuleKind::vendor_module, "velmorant_pkcs11_k7.dll",
                                                       nullptr};
#else
// In the system's library folder (/usr/lib/x86_64-linux-gnu on Debian),
// where dlopen finds it by name.
inline constexpr DefaultModule platform_default_module{DefaultModuleKind::p11kit_proxy, "p11-kit-proxy.so",
                                                       "p11-kit-modules"};
#endif
