/*
 * Keeps two lists, sessions and keys, and answers a broken promise as a sentence built from the
 * handle's number. Closing or destroying only flips a flag in an entry. The entry stays until
 * forget() empties both lists, which is how a second destroy is told from the destroy of something
 * never generated.
 */
#include "module_record.h"

#include <algorithm>

namespace {

std::string number(CK_ULONG value) {
  return std::to_string(value);
}

}  // namespace

// Skips closed entries, so a handle opened, closed and opened again finds its second entry. The
// pointer is good only until sessions_ next grows or is cleared.
ModuleRecord::Session* ModuleRecord::open_session(CK_SESSION_HANDLE session) {
  for (Session& each : sessions_) {
    if (each.open && each.handle == session) {
      return &each;
    }
  }
  return nullptr;
}

void ModuleRecord::opened(CK_SESSION_HANDLE session) {
  sessions_.push_back(Session{session, true});
}

std::string ModuleRecord::used(const char* call, CK_SESSION_HANDLE session) const {
  // Searches by itself because open_session is not const.
  const bool open = std::any_of(sessions_.begin(), sessions_.end(),
                                [session](const Session& each) { return each.open && each.handle == session; });
  return open ? std::string() : std::string(call) + " on session " + number(session) + ", which is not open";
}

std::string ModuleRecord::closed(CK_SESSION_HANDLE session) {
  Session* closing = open_session(session);
  if (closing == nullptr) {
    return "C_CloseSession of session " + number(session) + ", which is not open";
  }
  closing->open = false;
  return {};
}

void ModuleRecord::generated(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key) {
  keys_.push_back(Key{session, key, false});
}

// A handle a module answered twice names a key to destroy twice.
std::string ModuleRecord::destroyed(CK_OBJECT_HANDLE object) {
  bool seen = false;
  for (Key& key : keys_) {
    if (key.handle == object) {
      seen = true;
      // Entries already destroyed are passed over: with handle 7 generated twice, the first
      // destroy marks the first entry, the second marks the other, and a third answers "destroyed
      // twice".
      if (!key.destroyed) {
        key.destroyed = true;
        return {};
      }
    }
  }
  return seen ? "generated key " + number(object) + " destroyed twice" : "stored object " + number(object) + " destroyed";
}

std::vector<CK_OBJECT_HANDLE> ModuleRecord::undestroyed_in(CK_SESSION_HANDLE session) const {
  std::vector<CK_OBJECT_HANDLE> left;
  for (const Key& key : keys_) {
    // Closing a session leaves its keys as they were, so this still answers after closed().
    if (key.session == session && !key.destroyed) {
      left.push_back(key.handle);
    }
  }
  return left;
}

bool ModuleRecord::all_closed() const {
  return std::none_of(sessions_.begin(), sessions_.end(), [](const Session& each) { return each.open; });
}

std::vector<std::string> ModuleRecord::left_broken(bool destroy_present) const {
  std::vector<std::string> broken;
  for (const Session& session : sessions_) {
    if (session.open) {
      broken.push_back("session " + number(session.handle) + " was never closed");
    }
  }
  for (const Key& key : keys_) {
    if (destroy_present && !key.destroyed) {
      broken.push_back("generated key " + number(key.handle) + " was not destroyed");
    }
  }
  return broken;
}

std::vector<std::string> ModuleRecord::forget() {
  std::vector<std::string> broken = left_broken(true);
  sessions_.clear();
  keys_.clear();
  return broken;
}
