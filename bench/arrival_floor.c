/* The floor of the arrival latency: a bare loop that asks a module every
 * 10 ms, as a pass of the watch asks it (C_GetSlotList without the token
 * filter, then C_GetSlotInfo of each slot), whether a slot holds a token,
 * and prints the moment the answer changes, in milliseconds of the system's
 * clock since 1970: "arrived 1765900000123" or "removed 1765900000456".
 * On SIGUSR1 it prints how many listings it has made and its CPU time so
 * far, "listings 1234 cpu_ns 567890000": the module's own cost of a listing
 * follows from two such lines. Runs until SIGINT or SIGTERM, then finalises
 * the module.
 * Usage: arrival_floor MODULE */
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <time.h>

/* The few Cryptoki types and calls the loop needs, as Unix systems bind them. */
typedef unsigned long ck_ulong;
typedef struct {
  unsigned char description[64];
  unsigned char manufacturer[32];
  ck_ulong flags;
  unsigned char versions[4];
} ck_slot_info;
enum { ckf_token_present = 1, most_slots = 64 };

static volatile sig_atomic_t stopped = 0;
static volatile sig_atomic_t count_asked = 0;

static void stop(int signal_number) {
  (void)signal_number;
  stopped = 1;
}

static void ask_count(int signal_number) {
  (void)signal_number;
  count_asked = 1;
}

static long long now_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: arrival_floor MODULE\n");
    return 2;
  }
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf(stderr, "arrival_floor: %s\n", dlerror());
    return 1;
  }
  ck_ulong (*initialize)(void*) = (ck_ulong(*)(void*))dlsym(module, "C_Initialize");
  ck_ulong (*finalize)(void*) = (ck_ulong(*)(void*))dlsym(module, "C_Finalize");
  ck_ulong (*slot_list)(unsigned char, ck_ulong*, ck_ulong*) =
      (ck_ulong(*)(unsigned char, ck_ulong*, ck_ulong*))dlsym(module, "C_GetSlotList");
  ck_ulong (*slot_info)(ck_ulong, ck_slot_info*) = (ck_ulong(*)(ck_ulong, ck_slot_info*))dlsym(module, "C_GetSlotInfo");
  if (initialize == NULL || finalize == NULL || slot_list == NULL || slot_info == NULL || initialize(NULL) != 0) {
    fprintf(stderr, "arrival_floor: the module cannot be used\n");
    return 1;
  }
  signal(SIGINT, stop);
  signal(SIGTERM, stop);
  signal(SIGUSR1, ask_count);
  int held = 0;
  long long listings = 0;
  const struct timespec pause = {0, 10 * 1000000};
  while (!stopped) {
    ck_ulong slots[most_slots];
    ck_ulong count = 0;
    int holds = 0;
    if (slot_list(0, NULL, &count) == 0 && count <= most_slots && slot_list(0, slots, &count) == 0) {
      for (ck_ulong index = 0; index < count && index < most_slots; ++index) {
        ck_slot_info info;
        if (slot_info(slots[index], &info) == 0 && (info.flags & ckf_token_present) != 0) {
          holds = 1;
        }
      }
      if (holds != held) {
        printf("%s %lld\n", holds ? "arrived" : "removed", now_ms());
        fflush(stdout);
        held = holds;
      }
    }
    ++listings;
    if (count_asked) {
      struct timespec cpu;
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
      printf("listings %lld cpu_ns %lld\n", listings, (long long)cpu.tv_sec * 1000000000 + cpu.tv_nsec);
      fflush(stdout);
      count_asked = 0;
    }
    nanosleep(&pause, NULL);
  }
  finalize(NULL);
  return 0;
}
