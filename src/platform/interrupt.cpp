#include "platform/interrupt.h"

std::atomic<int> stop_requested{0};

extern "C" void handle_interrupt(int /*signal_number*/) {
  stop_requested.store(1);
}
