#pragma once
// What process-wide state does about fork().
//
// A fork copies the process's memory into a child that has one thread, the one that called fork.
// A lock another thread held at that moment stays held in the child for ever, the data behind it
// may be half changed, and work that thread had in progress is never finished there. Process-wide
// state that threads share is registered here in one of two ways:
//
// - hold_across_fork: a mutex held only briefly around data (a lookup, an insert). The thread that
//   forks takes it before the fork, waiting for a holder that lets go soon, so the child's copy of
//   the data is whole; both processes let it go after the fork. No such mutex is held while another
//   is taken, so the order they are taken in does not matter.
// - renew_in_fork_child: state held across long work (a lock held through a whole synthesis). A
//   fork never waits for it; the child gives it a fresh state right after the fork, and drops
//   anything a thread of the parent had in progress, which no thread of the child would finish.
//
// Registration is a namespace-scope initialiser in the file that owns the state, so it runs as the
// program or module loads, before any thread can use the state. Registering at first use instead
// would leave a moment in which a fork finds the state in use but its handlers not yet registered,
// or the first use's own initialisation half done; in the child that never ends.
#include <mutex>

namespace vorn {

// Registers the mutex `mutex()` returns to be held across every fork: the thread that forks calls
// `mutex()` and locks what it returns. The mutex, and what holds it, is made as the program or
// module loads, like the registration, so `mutex()` only returns it. Returns true.
bool hold_across_fork(std::mutex& (*mutex)());

// Registers `renew` to run in the child of every fork, in its only thread, after the mutexes held
// across the fork have been let go. Returns true.
bool renew_in_fork_child(void (*renew)());

}  // namespace vorn
