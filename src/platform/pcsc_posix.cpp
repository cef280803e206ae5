/*
 * Binds the PC/SC calls from pcsc-lite at run time and runs a background thread that reports a
 * stop request or a vanished output reader through a callback. The start call fills one shared
 * record and then creates the thread, which polls a private pipe, the stop wake and the watched
 * output. The end call writes to that pipe and joins the thread before it closes the descriptors.
 */
#include "platform/pcsc.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>

#include "platform/interrupt.h"
#include "platform/platform.h"
#include "platform/stop_wake.h"

namespace {

void* pcsc_library = nullptr;

template <typename Function>
bool find(Function& function, const char* name) {
  function = reinterpret_cast<Function>(dlsym(pcsc_library, name));
  return function != nullptr;
}

struct Watcher {
  pthread_t thread;
  bool started;
  int quit[2];  // the read end polled, the write end written to end the thread
  int watched_output;
  void (*on_stop)(void*, bool);
  void* context;
};
Watcher watcher{{}, false, {-1, -1}, -1, nullptr, nullptr};

void* watch_for_stop(void* /*unused*/) {
  bool fired = false;
  for (;;) {
    // poll skips entries whose descriptor is negative, so after firing only the quit pipe is still
    // watched, and an output of -1 is never watched. The output asks for no events because POLLERR
    // and POLLHUP are reported regardless.
    pollfd watched[3] = {{watcher.quit[0], POLLIN, 0}, {-1, POLLIN, 0}, {-1, 0, 0}};
    // Once it has fired, only the end is waited for: the stop stays set.
    if (!fired) {
      watched[1].fd = platform_stop_wake_descriptor();
      watched[2].fd = watcher.watched_output;
    }
    if (poll(watched, 3, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return nullptr;
    }
    // Tested first: when an end and a stop are both pending, the thread leaves without calling
    // on_stop.
    if ((watched[0].revents & POLLIN) != 0) {
      return nullptr;
    }
    const bool output_gone = (watched[2].revents & (POLLERR | POLLHUP)) != 0;
    if (output_gone || ((watched[1].revents & POLLIN) != 0 && stop_requested.load() != 0)) {
      fired = true;
      watcher.on_stop(watcher.context, output_gone);
    }
  }
}

}  // namespace

bool platform_load_pcsc(PcscFunctions& functions) {
  if (pcsc_library == nullptr) {
    pcsc_library = dlopen("libpcsclite.so.1", RTLD_NOW | RTLD_LOCAL);
    if (pcsc_library == nullptr) {
      return false;
    }
  }
  // Filled aside, so a missing symbol leaves the caller's table untouched.
  PcscFunctions found{};
  if (!find(found.establish_context, "SCardEstablishContext") || !find(found.release_context, "SCardReleaseContext") ||
      !find(found.list_readers, "SCardListReaders") || !find(found.get_status_change, "SCardGetStatusChange") ||
      !find(found.cancel, "SCardCancel")) {
    dlclose(pcsc_library);
    pcsc_library = nullptr;
    return false;
  }
  // pcsc-lite has no started event: the service's return is noticed by
  // the retry.
  functions = found;
  return true;
}

PlatformWaitEnd platform_wait_for_pcsc_start(std::uint32_t milliseconds, int watched_output,
                                             void* /*started_event*/) {
  return platform_wait_for_stop(milliseconds, watched_output);
}

bool platform_start_stop_watcher(int watched_output, void (*on_stop)(void* context, bool output_gone),
                                 void* context) {
  if (watcher.started || pipe2(watcher.quit, O_CLOEXEC) != 0) {
    return false;
  }
  // Set before pthread_create, since the thread reads them without a lock.
  watcher.watched_output = watched_output;
  watcher.on_stop = on_stop;
  watcher.context = context;
  watcher.started = pthread_create(&watcher.thread, nullptr, watch_for_stop, nullptr) == 0;
  if (!watcher.started) {
    close(watcher.quit[0]);
    close(watcher.quit[1]);
  }
  return watcher.started;
}

void platform_end_stop_watcher() {
  if (!watcher.started) {
    return;
  }
  const char end = 0;
  [[maybe_unused]] const ssize_t written = write(watcher.quit[1], &end, 1);
  // Returns only after a running on_stop has finished, so on_stop must not call this itself.
  pthread_join(watcher.thread, nullptr);
  close(watcher.quit[0]);
  close(watcher.quit[1]);
  watcher.started = false;
}
