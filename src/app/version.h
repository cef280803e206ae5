// Which program this is: its version, the build (the platform it was built
// for) and the commit it was built from, as one build of it gives them.
#pragma once

// The version, as "0.9.0".
const char* program_version();

// The build: "win32", "win64", or the system and processor elsewhere, as
// "linux-x86_64".
const char* program_build();

// The one line of --version, without its newline:
// "usbkey-watch 0.9.0 (win32, commit 1a2b3c4)", the commit "unknown" for a
// build made outside a git checkout.
const char* version_line();
