#pragma once
// Changes of the vault's working tree that must not interleave take this one lock of the
// process: writing a page or an attachment, a page command from its read of a page to its
// write (so a save landing between is never overwritten after it was answered), and applying
// a pulled bundle from its check for local changes to the end of its checkout. Without it, a
// save landing between that check and the checkout would be overwritten. It is recursive: the
// page store's own writes take it again inside a command that holds it. Hold it only around
// the change itself; never take GitState's commit lock or the search state's lock while
// holding it.

#include <mutex>

namespace sorvel::core {

std::recursive_mutex& working_tree_mutex();

}  // namespace sorvel::core
