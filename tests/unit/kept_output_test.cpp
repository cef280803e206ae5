// The tool's own stream apart from the module's standard output (Unix
// descriptors; the Windows side is the same calls on the C runtime's).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace {

// Everything written to the descriptor's file, from its start.
std::string file_text(int descriptor) {
  std::string text;
  char buffer[256];
  ssize_t got = 0;
  off_t offset = 0;
  while ((got = pread(descriptor, buffer, sizeof buffer, offset)) > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
  return text;
}

// Standard output and standard error pointed at two files of the test's
// own for its lifetime, then given back.
struct RedirectedStandardStreams {
  int saved_output = dup(STDOUT_FILENO);
  int saved_error = dup(STDERR_FILENO);
  std::FILE* output_file = std::tmpfile();
  std::FILE* error_file = std::tmpfile();
  int output = fileno(output_file);
  int error = fileno(error_file);

  RedirectedStandardStreams() {
    std::fflush(stdout);
    dup2(output, STDOUT_FILENO);
    dup2(error, STDERR_FILENO);
  }
  ~RedirectedStandardStreams() {
    std::fflush(stdout);
    dup2(saved_output, STDOUT_FILENO);
    dup2(saved_error, STDERR_FILENO);
    close(saved_output);
    close(saved_error);
    std::fclose(output_file);
    std::fclose(error_file);
  }
};

TEST(KeptOutput, TheModulesStandardOutputGoesToStandardErrorAndTheKeptLinesToStandardOutput) {
  std::string output;
  std::string error;
  int kept_descriptor = -1;
  int kept_flags = 0;
  {
    RedirectedStandardStreams streams;
    // Buffered by stdio before: flushed to standard output, where it was going.
    std::fputs("before\n", stdout);
    PlatformKeptOutput kept{-1};
    ASSERT_TRUE(platform_keep_standard_output(kept));
    kept_descriptor = kept.descriptor;
    kept_flags = fcntl(kept.descriptor, F_GETFD);
    // A module's lines, through stdio and through the descriptor.
    std::printf("module printf\n");
    std::fflush(stdout);
    ASSERT_EQ(write(STDOUT_FILENO, "module write\n", 13), 13);
    EXPECT_TRUE(platform_write_kept_line(kept, "{\"event\":\"start\"}"));
    EXPECT_TRUE(platform_write_kept_line(kept, ""));
    close(kept.descriptor);
    output = file_text(streams.output);
    error = file_text(streams.error);
  }
  EXPECT_EQ(output, "before\n{\"event\":\"start\"}\n\n");
  EXPECT_EQ(error, "module printf\nmodule write\n");
  EXPECT_GT(kept_descriptor, STDERR_FILENO);
  EXPECT_NE(kept_flags & FD_CLOEXEC, 0);
}

TEST(KeptOutput, AClosedStandardOutputIsLeftAsItWas) {
  RedirectedStandardStreams streams;
  close(STDOUT_FILENO);
  PlatformKeptOutput kept{-1};
  EXPECT_FALSE(platform_keep_standard_output(kept));
  EXPECT_EQ(kept.descriptor, -1);
  EXPECT_EQ(fcntl(STDOUT_FILENO, F_GETFD), -1);
  EXPECT_FALSE(platform_write_kept_line(kept, "nowhere"));
}

TEST(KeptOutput, AClosedStandardErrorLeavesStandardOutputAsItWas) {
  RedirectedStandardStreams streams;
  close(STDERR_FILENO);
  PlatformKeptOutput kept{-1};
  EXPECT_FALSE(platform_keep_standard_output(kept));
  EXPECT_EQ(kept.descriptor, -1);
  ASSERT_EQ(write(STDOUT_FILENO, "still here\n", 11), 11);
  EXPECT_EQ(file_text(streams.output), "still here\n");
}

// Closed standard streams are taken before anything else can open a file
// under their numbers: standard output so that no write to it succeeds.
TEST(KeptOutput, ClosedStandardStreamsAreTakenAndStandardOutputRefusesWrites) {
  RedirectedStandardStreams streams;
  close(STDOUT_FILENO);
  close(STDERR_FILENO);
  EXPECT_FALSE(platform_guard_standard_streams());
  ASSERT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1);
  EXPECT_EQ(write(STDOUT_FILENO, "lost\n", 5), -1);
  ASSERT_NE(fcntl(STDERR_FILENO, F_GETFD), -1);
  EXPECT_EQ(write(STDERR_FILENO, "dropped\n", 8), 8);
  std::FILE* later = std::tmpfile();
  ASSERT_NE(later, nullptr);
  EXPECT_GT(fileno(later), STDERR_FILENO);
  std::fclose(later);
  // Open streams are left as they are.
  EXPECT_TRUE(platform_guard_standard_streams());
  EXPECT_EQ(write(STDOUT_FILENO, "lost\n", 5), -1);
}

TEST(KeptOutput, AWriteToAPipeWithoutReaderFailsWithoutEndingTheProcess) {
  EXPECT_TRUE(platform_guard_standard_streams());
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  PlatformKeptOutput kept{ends[1]};
  errno = 0;
  EXPECT_FALSE(platform_write_kept_line(kept, "{}"));
  EXPECT_EQ(errno, EPIPE);
  close(ends[1]);
}

}  // namespace
