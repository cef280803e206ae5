// What a Cryptoki module was asked to do with its sessions and the keys
// generated in them, kept by the test modules (the fake module and the
// hostile module of the fuzzer), and the promises a caller keeps about it:
//   - a session is named only while it is open, and closed exactly once;
//   - every key generated is destroyed, once;
//   - nothing the caller did not generate is destroyed.
// Each call that can break a promise answers how, in words; an empty
// answer is a promise kept. What a module does with a broken promise (note
// it, stop the run) is its own affair.
#pragma once

#include <string>
#include <vector>

#include "cryptoki/cryptoki.h"

class ModuleRecord {
 public:
  // C_OpenSession answered CKR_OK with this handle.
  void opened(CK_SESSION_HANDLE session);
  // A call naming the session.
  std::string used(const char* call, CK_SESSION_HANDLE session) const;
  // C_CloseSession of the session.
  std::string closed(CK_SESSION_HANDLE session);
  // C_GenerateKeyPair answered this handle for one key made in the session.
  void generated(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key);
  // C_DestroyObject of the object succeeded.
  std::string destroyed(CK_OBJECT_HANDLE object);

  // The keys generated in the session that are not destroyed yet.
  std::vector<CK_OBJECT_HANDLE> undestroyed_in(CK_SESSION_HANDLE session) const;
  bool all_closed() const;
  // What the end of a run leaves broken: each session never closed, then,
  // where the module offers C_DestroyObject, each key never destroyed.
  std::vector<std::string> left_broken(bool destroy_present) const;
  // Forgets every session and key, and answers what left_broken(true)
  // would have said of them.
  std::vector<std::string> forget();

 private:
  struct Session {
    CK_SESSION_HANDLE handle;
    bool open;
  };
  struct Key {
    CK_SESSION_HANDLE session;
    CK_OBJECT_HANDLE handle;
    bool destroyed;
  };
  Session* open_session(CK_SESSION_HANDLE session);

  std::vector<Session> sessions_;  // in the order opened; a handle may come back after its close
  std::vector<Key> keys_;          // in the order generated
};
