#pragma once
// Which thread may run a piece of code, checked in a debug build. A field
// that belongs to a match's home or to a connection's loop is touched
// without a lock, so a call from anywhere else is a race that no test sees
// until it corrupts something; the check turns it into an immediate abort
// at the function that was entered from the wrong place.
//
// `ex` is anything with running_in_this_thread(): a strand (true inside one
// of its handlers only) or an event loop's executor (true on a thread that
// runs the loop). The macro is textual, so this header needs no Asio; the
// caller already has the executor's type. Without assertions the
// expression is still compiled, never evaluated, and costs nothing.

#include <cassert>

#ifdef NDEBUG
#define QUORLANE_ASSERT_ON(ex) static_cast<void>(sizeof((ex).running_in_this_thread()))
#else
#define QUORLANE_ASSERT_ON(ex) assert((ex).running_in_this_thread() && "not on " #ex)
#endif
