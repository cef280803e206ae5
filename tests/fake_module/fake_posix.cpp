// What the fake does through the operating system, on Unix systems.
#include <signal.h>
#include <sys/select.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fake_internal.h"

void fake_interrupt() {
  // Sent to the process, as the terminal sends it: a program that takes
  // SIGINT on a thread of its own keeps it blocked on this one. Wait until
  // it has been taken (the program set its flag by then, or a moment later),
  // so that it counts for the pass under way.
  kill(getpid(), SIGINT);
  for (int waited_ms = 0; waited_ms < 2000; ++waited_ms) {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGINT) == 0) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void fake_write_standard_output(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = write(1, text.data() + done, text.size() - done);
    if (written <= 0) {
      return;
    }
    done += static_cast<std::size_t>(written);
  }
}

bool fake_wait_ms(std::uint32_t milliseconds) {
  // One select(), as a module waiting on its device does: a signal that
  // arrives meanwhile ends it early with EINTR.
  timeval timeout{};
  timeout.tv_sec = static_cast<time_t>(milliseconds / 1000U);
  timeout.tv_usec = static_cast<suseconds_t>(milliseconds % 1000U) * 1000;
  return select(0, nullptr, nullptr, nullptr, &timeout) == 0;
}
