/*
 * Names threads within the kernel's limit and runs work on a named thread, or in the caller if
 * none can be started.
 */
#include "core/util/thread.h"

#include <pthread.h>

#include <string>
#include <system_error>

#include "core/util/log.h"

namespace sorvel::core {

void set_thread_name(std::string_view name) {
  std::size_t cut = name.size() < 15 ? name.size() : 15;
  // Never split a UTF-8 sequence: back up over continuation bytes.
  while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  std::string kernel_name(name.substr(0, cut));
  pthread_setname_np(pthread_self(), kernel_name.c_str());
  if (cut < name.size()) log::debug("sorvel_lib::thread", "thread \"{}\" runs as \"{}\"", name, kernel_name);
}

BesideThread::BesideThread(std::string_view name, std::function<void()> work) {
  try {
    // `work` is copied, not moved, into the lambda: if std::thread throws, the handler below still
    // needs a callable to run.
    thread_ = std::thread([name = std::string(name), work] {
      set_thread_name(name);
      work();
    });
  } catch (const std::system_error&) {
    work();
  }
}

}  // namespace sorvel::core
