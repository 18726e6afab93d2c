#pragma once
// Every route family of the local API, each registering its handlers in its own file.

namespace sorvel {

class RouteTable;

void add_status_routes(RouteTable& table);         // status_route.cpp
void add_page_list_routes(RouteTable& table);      // page_list_routes.cpp
void add_secret_block_routes(RouteTable& table);   // secret_block_routes.cpp
void add_page_change_routes(RouteTable& table);    // page_change_routes.cpp
void add_pin_archive_routes(RouteTable& table);    // pin_archive_routes.cpp
void add_page_routes(RouteTable& table);           // page_routes.cpp
void add_search_routes(RouteTable& table);         // search_route.cpp
void add_folder_routes(RouteTable& table);         // folder_routes.cpp
void add_generator_routes(RouteTable& table);      // generator_routes.cpp
void add_secret_list_routes(RouteTable& table);    // secret_list_route.cpp
void add_secret_store_routes(RouteTable& table);   // secret_store_route.cpp
void add_secret_audit_routes(RouteTable& table);   // secret_audit_routes.cpp
void add_browser_login_routes(RouteTable& table);  // browser_login_routes.cpp
void add_browser_job_routes(RouteTable& table);    // browser_job_routes.cpp
void add_ssh_identity_routes(RouteTable& table);   // ssh_identities_route.cpp
void add_passkey_routes(RouteTable& table);        // passkey_routes.cpp
void add_pairing_routes(RouteTable& table);        // pair_route.cpp
void add_memory_upsert_routes(RouteTable& table);     // memory_upsert_routes.cpp
void add_memory_read_routes(RouteTable& table);       // memory_read_routes.cpp
void add_memory_search_routes(RouteTable& table);     // memory_search_route.cpp
void add_memory_append_routes(RouteTable& table);     // memory_append_routes.cpp
void add_memory_bulk_routes(RouteTable& table);       // memory_upsert_routes.cpp
void add_memory_compact_routes(RouteTable& table);    // memory_compact_route.cpp
void add_memory_bootstrap_routes(RouteTable& table);  // memory_bootstrap_route.cpp
void add_memory_list_routes(RouteTable& table);       // memory_list_routes.cpp

// All of them, as build_router installs them.
void add_api_routes(RouteTable& table);

}  // namespace sorvel
