// Where an upgrade runs: on a thread of the library's own, which takes no
// signal and serves every call of the process one at a time, while the
// caller's thread waits for it.
//
// A caller's signal handler may run on the caller's thread at any moment,
// and may fork; a child made there holds only that thread. So the work is
// never on a thread a handler can interrupt: no child ever returns into it
// (the child finds itself waiting for a thread it does not have, and gives
// up), and no file-system call of it waits on a handler or holds one back.
// The caller's thread waits with its signals as the caller set them: a
// signal that ends the process ends it at once, and a handler runs at once,
// even while the upgrade waits on a share that does not answer.
#pragma once

namespace datamend_export {

enum class TRunEnd {
  Done,      // `work` ran to its end
  NoThread,  // no thread could be started (errno tells why); `work` never ran
  InAChild,  // the waiting thread finds itself in a child forked meanwhile
};

// Runs work(context) on the library's thread (started by the first call)
// and waits until it has ended; calls from other threads wait their turn.
// `work` must not throw.
TRunEnd RunOnOwnThread(void (*work)(void*), void* context);

}  // namespace datamend_export
