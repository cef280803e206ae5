# Writes the program's generated version header: the version and the build
# from the configure, the commit read from git now. It runs at every build,
# so that a commit or a checkout shows in the next build without a new
# configure; the header is rewritten only when its text changes, so nothing
# is rebuilt otherwise.
#   cmake -DSOURCE_DIR=... -DINPUT=version_info.h.in -DOUTPUT=... \
#         -DPROJECT_VERSION=... -DPROJECT_VERSION_MAJOR=... (MINOR, PATCH) \
#         -DUSBKEY_BUILD_NAME=... -P version_info.cmake
#
# The commit is the first 7 digits of HEAD, a fixed length so that every
# clone prints the same text whatever else it holds; "unknown" when the
# sources are not a git checkout of their own (an unpacked archive, even
# one inside another checkout) or git is missing.
set(commit unknown)
execute_process(
  COMMAND git -C "${SOURCE_DIR}" rev-parse --show-toplevel --verify HEAD
  OUTPUT_VARIABLE answer
  RESULT_VARIABLE status
  OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET)
if(status EQUAL 0)
  string(REPLACE "\n" ";" answer "${answer}")
  list(GET answer 0 top_level)
  list(GET answer 1 head)
  file(REAL_PATH "${top_level}" top_level)
  file(REAL_PATH "${SOURCE_DIR}" source_dir)
  if(top_level STREQUAL source_dir AND head MATCHES "^[0-9a-f]+$")
    string(SUBSTRING "${head}" 0 7 commit)
  endif()
endif()
configure_file("${INPUT}" "${OUTPUT}" @ONLY)
