#pragma once
// Changes of the vault's working tree that must not interleave take this one lock of the
// process: writing a page or an attachment, and applying a pulled bundle from its check for
// local changes to the end of its checkout. Without it, a save landing between that check and
// the checkout would be overwritten. Hold it only around the change itself; never take
// GitState's commit lock while holding it.

#include <mutex>

namespace sorvel::core {

std::mutex& working_tree_mutex();

}  // namespace sorvel::core
