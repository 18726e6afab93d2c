/*
 * Fills the one table it is given by calling each family's registering function in turn, so a
 * route family is served through here only if it has its call in this list.
 */
#include "app/local_api/routes/route_families.h"

#include "app/local_api/router.h"

namespace sorvel {

// The calls share nothing but the table and return nothing, so a family could report a failure
// here only by throwing.
void add_api_routes(RouteTable& table) {
  add_status_routes(table);
  add_page_list_routes(table);
  add_secret_block_routes(table);
  add_page_change_routes(table);
  add_pin_archive_routes(table);
  add_page_routes(table);
  add_search_routes(table);
  add_folder_routes(table);
  add_generator_routes(table);
  add_secret_list_routes(table);
  add_secret_store_routes(table);
  add_secret_audit_routes(table);
  add_browser_login_routes(table);
  add_browser_job_routes(table);
  add_ssh_identity_routes(table);
  add_passkey_routes(table);
  add_pairing_routes(table);
  add_memory_upsert_routes(table);
  add_memory_read_routes(table);
  add_memory_search_routes(table);
  add_memory_append_routes(table);
  add_memory_bulk_routes(table);
  add_memory_compact_routes(table);
  add_memory_bootstrap_routes(table);
  add_memory_list_routes(table);
}

}  // namespace sorvel
