/*
 * Sorts a navigation into load, open outside or refuse by comparing address text; whatever neither
 * condition accepts is refused.
 */
#include "app/shell/navigation_policy.h"

#include "app/context/grants.h"

namespace sorvel::shell {

bool is_own_url(std::string_view own_origin, std::string_view url) {
  if (!url.starts_with(own_origin)) return false;
  std::string_view rest = url.substr(own_origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

Navigation decide_navigation(std::string_view own_origin, std::string_view target, bool new_window,
                             bool followed_link, const context::Grants& grants) {
  if (!new_window && (is_own_url(own_origin, target) || target == "about:blank" || target == "about:srcdoc"))
    return Navigation::Load;
  // An own address is kept out of the system's browser even when it was asked for as a new window.
  if (followed_link && !is_own_url(own_origin, target) && context::opener_url_allowed(grants, target))
    return Navigation::OpenOutside;
  return Navigation::Refuse;
}

}  // namespace sorvel::shell
