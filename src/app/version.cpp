/*
 * Returns the build's version texts; version_line joins string literals at compile time.
 */
#include "app/version.h"

#include "version_info.h"

const char* program_version() {
  return USBKEY_VERSION;
}

const char* program_build() {
  return USBKEY_BUILD;
}

const char* version_line() {
  return USBKEY_PROGRAM_NAME " " USBKEY_VERSION_DETAIL;
}
