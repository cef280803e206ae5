#include "platform/platform.h"

#include "platform/interrupt.h"
#include "platform/stop_wake.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <cstdlib>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace {

// The handler that the next stop signal goes to; null once one signal has
// taken it.
std::atomic<void (*)(int)> armed_handler{nullptr};

// Set before the receiving thread is woken to end.
std::atomic<bool> receiver_ending{false};

pthread_t receiver;
bool receiver_started = false;

// Readable once a stop is requested: what the waits poll. Made with the
// handler, kept to the end of the process.
int stop_wake = -1;

// Empties stop_wake: a wake left from an earlier run of the handler.
void drain_stop_wake() {
  std::uint64_t count = 0;
  while (read(stop_wake, &count, sizeof count) > 0) {
  }
}

// The signals that ask the watch to stop: Ctrl+C, and what service managers,
// `kill` and a closed terminal send.
sigset_t stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  return signals;
}

// The thread that receives the stop signals, which every other thread keeps
// blocked. The first one goes to the armed handler; one with none armed
// ends the process by its default action, as the C runtime's one-shot
// handler does.
void* receive_stop_signals(void* /*unused*/) {
  const sigset_t signals = stop_signals();
  for (;;) {
    int signal_number = 0;
    if (sigwait(&signals, &signal_number) != 0) {
      continue;
    }
    if (receiver_ending.load()) {
      return nullptr;
    }
    void (*handler)(int) = armed_handler.exchange(nullptr);
    if (handler != nullptr) {
      handler(signal_number);
      continue;
    }
    sigset_t this_one;
    sigemptyset(&this_one);
    sigaddset(&this_one, signal_number);
    signal(signal_number, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &this_one, nullptr);
    raise(signal_number);
  }
}

}  // namespace

PlatformModule platform_load_module(const char* path, HeapText& error_text, std::uint32_t& error_code) {
  error_code = 0;
  heap_text_clear(error_text);
  if (path[0] == '\0') {
    return nullptr;  // dlopen("") hands back the program itself
  }
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    heap_text_append(error_text, dlerror());
    return nullptr;
  }
  return module;
}

void* platform_find_symbol(PlatformModule module, const char* name) {
  return dlsym(module, name);
}

void platform_unload_module(PlatformModule module) {
  dlclose(module);
}

void platform_utf8_arguments(int& /*argc*/, char**& /*argv*/) {}

const char* platform_environment(const char* name) {
  return std::getenv(name);
}

void platform_use_utf8_console() {
  // Unix terminals take the bytes as they come.
}

namespace {

// A terminal outlives the programs it runs: no count to give.
std::uint32_t no_console_count() {
  return 0;
}

bool input_is_terminal() {
  return isatty(STDIN_FILENO) == 1;
}

}  // namespace

PlatformConsoleCalls platform_console_calls{no_console_count, input_is_terminal};

void platform_sleep_ms(std::uint32_t milliseconds) {
  timespec remaining{};
  remaining.tv_sec = static_cast<time_t>(milliseconds / 1000U);
  remaining.tv_nsec = static_cast<long>(milliseconds % 1000U) * 1000000L;
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

PlatformUtcTime platform_utc_now() {
  PlatformUtcTime now{1970, 1, 1, 0, 0, 0, 0};
  timespec clock{};
  tm broken_down{};
  if (clock_gettime(CLOCK_REALTIME, &clock) != 0 || gmtime_r(&clock.tv_sec, &broken_down) == nullptr ||
      broken_down.tm_year < -1900) {
    return now;
  }
  now.year = static_cast<std::uint32_t>(broken_down.tm_year + 1900);
  now.month = static_cast<std::uint32_t>(broken_down.tm_mon + 1);
  now.day = static_cast<std::uint32_t>(broken_down.tm_mday);
  now.hour = static_cast<std::uint32_t>(broken_down.tm_hour);
  now.minute = static_cast<std::uint32_t>(broken_down.tm_min);
  now.second = static_cast<std::uint32_t>(broken_down.tm_sec);
  now.millisecond = static_cast<std::uint32_t>(clock.tv_nsec / 1000000L);
  return now;
}

std::uint64_t platform_monotonic_ms() {
  timespec clock{};
  if (clock_gettime(CLOCK_MONOTONIC, &clock) != 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(clock.tv_sec) * 1000U + static_cast<std::uint64_t>(clock.tv_nsec / 1000000L);
}

void platform_notify_stop() {
  if (stop_wake >= 0) {
    const std::uint64_t one = 1;
    // A full counter is a wake already pending.
    [[maybe_unused]] const ssize_t written = write(stop_wake, &one, sizeof one);
  }
}

int platform_watchable_output(int descriptor) {
  struct stat status {};
  if (descriptor < 0 || fstat(descriptor, &status) != 0) {
    return -1;
  }
  return S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) ? descriptor : -1;
}

int platform_stop_wake_descriptor() {
  return stop_wake;
}

PlatformStopWake platform_wait_for_stop_wake(std::uint32_t milliseconds, int watched_output) {
  // Events 0 on the output: poll reports POLLERR (a pipe) or POLLHUP (a
  // socket) once its reader is gone, whatever is asked.
  pollfd watched[2] = {{stop_wake, POLLIN, 0}, {watched_output, 0, 0}};
  const int ready = poll(watched, watched_output >= 0 ? 2U : 1U, static_cast<int>(milliseconds));
  if (ready < 0 && errno != EINTR) {
    // Nothing to wait on: a plain sleep, which a stop does not cut short.
    platform_sleep_ms(milliseconds);
    return PlatformStopWake::nothing;
  }
  if (ready > 0 && (watched[1].revents & (POLLERR | POLLHUP)) != 0) {
    return PlatformStopWake::output_gone;
  }
  if (ready > 0 && (watched[0].revents & POLLIN) != 0) {
    if (stop_requested.load() == 0) {
      drain_stop_wake();
    }
    return PlatformStopWake::woken;
  }
  return PlatformStopWake::nothing;
}

void platform_install_interrupt_handler(void (*handler)(int)) {
  if (stop_wake < 0) {
    stop_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  } else {
    drain_stop_wake();
  }
  armed_handler.store(handler);
  if (receiver_started) {
    return;
  }
  // Blocked here before any other thread exists, so that the module's
  // threads inherit the mask too: no call into the module is ever cut short
  // by EINTR. The default dispositions replace an inherited SIG_IGN.
  const sigset_t signals = stop_signals();
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  receiver_ending.store(false);
  receiver_started = pthread_create(&receiver, nullptr, receive_stop_signals, nullptr) == 0;
  if (!receiver_started) {
    // No thread to take them: a stop signal ends the process at once.
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  }
}

void platform_remove_interrupt_handler() {
  armed_handler.store(nullptr);
  if (!receiver_started) {
    return;
  }
  // Wakes the thread with a signal of its set, sent to it alone, and waits
  // for it: a thread still running at exit holds memory a checker reports.
  receiver_ending.store(true);
  pthread_kill(receiver, SIGTERM);
  pthread_join(receiver, nullptr);
  receiver_started = false;
}

bool platform_random_bytes(std::uint8_t* buffer, std::size_t len) {
  std::size_t done = 0;
  while (done < len) {
    const ssize_t got = getrandom(buffer + done, len - done, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool platform_guard_standard_streams() {
  signal(SIGPIPE, SIG_IGN);
  bool output_open = true;
  // In rising order, so that open() hands out the number being filled.
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    if (descriptor == STDOUT_FILENO) {
      output_open = false;
    }
    const int null_device = open("/dev/null", descriptor == STDOUT_FILENO ? O_RDONLY : O_RDWR);
    if (null_device >= 0 && null_device != descriptor) {
      dup2(null_device, descriptor);
      close(null_device);
    }
  }
  return output_open;
}

void platform_write_standard_output_as_bytes() {
  // Unix writes a line's bytes as they are.
}

bool platform_keep_standard_output(PlatformKeptOutput& kept) {
  std::fflush(stdout);
  // Above the three standard descriptors, and not handed to a program the
  // module might start.
  const int duplicate = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (duplicate < 0) {
    return false;
  }
  if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    close(duplicate);
    return false;
  }
  kept.descriptor = duplicate;
  return true;
}

bool platform_write_kept(const PlatformKeptOutput& kept, const char* bytes, std::size_t size) {
  if (kept.descriptor < 0) {
    return false;
  }
  const int descriptor = kept.descriptor;
  while (size > 0) {
    const ssize_t written = write(descriptor, bytes, size);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}
