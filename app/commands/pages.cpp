#include "app/commands/pages.h"

#include "app/state/blocking.h"
#include "app/commands/command_util.h"
#include "app/commands/folder_commands.h"
#include "app/commands/media_commands.h"
#include "app/commands/page_commands.h"
#include "app/git/git_state.h"
#include "app/pages/listing.h"

namespace sorvel::commands {
namespace {

using nlohmann::json;
using boost::asio::awaitable;

CommandResult page_answer(const PageResult<Page>& r) {
  if (!r) return fail_text(r.error().message());
  return raw_json(page_json(*r));
}

template <class T>
CommandResult answer(const PageResult<T>& r) {
  if (!r) return fail_text(r.error().message());
  if constexpr (std::is_void_v<T>) return json(nullptr);
  else if constexpr (std::is_same_v<T, SavedMedia>) return raw_json(r->to_json());
  else if constexpr (std::is_same_v<T, ImagePreview>) return raw_json(r->to_json());
  else if constexpr (std::is_same_v<T, TrashItem>) return raw_json(r->to_json());
  else return json(*r);
}

CommandResult raw_answer(const PageResult<std::string>& r) {
  if (!r) return fail_text(r.error().message());
  return raw_json(*r);
}

// A command whose work runs on the blocking pool: `work` returns the CommandResult. Jobs hold
// the services by pointer: a larger capture makes g++ 12 warn falsely about the frame's delete.
template <class Work>
awaitable<CommandResult> on_pool(Work work) {
  auto r = co_await run_blocking(std::move(work));
  if (!r) co_return fail_text("I/O error: " + r.error());
  co_return std::move(*r);
}

std::expected<ImageTransformParams, std::string> params_of(const Args& a) {
  auto v = a.value("params");
  if (!v) return std::unexpected(v.error());
  auto p = ImageTransformParams::from_json(v->dump());
  if (!p)
    return std::unexpected(a.wrap("params", "invalid value: " + v->dump() +
                                                ", expected struct ImageTransformParams"));
  return *p;
}

std::string as_text(const RawBytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace

#define SORVEL_VAULT(var) SORVEL_TRY_ARG(var, a.state<VaultState>("state"))
#define SORVEL_ASYNC_TRY(var, expr) \
  auto var = (expr);                \
  if (!var) co_return fail_text(std::move(var.error()))

bool register_pages_commands(CommandTable& t) {
  bool ok = true;
  // Pages.
  ok &= t.add_sync("create_page", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(title, a.text("title"));
    SORVEL_TRY_ARG(folder, a.text("folder"));
    SORVEL_TRY_ARG(content, a.text("content"));
    SORVEL_VAULT(v);
    return page_answer(create_page(**v, vault_services_of(a), *title, *folder, *content));
  });
  ok &= t.add_sync("read_page", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(path, a.text("path"));
    SORVEL_VAULT(v);
    return page_answer(read_page(**v, *path));
  });
  ok &= t.add_sync("update_page", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(path, a.text("path"));
    SORVEL_TRY_ARG(content, a.text("content"));
    SORVEL_VAULT(v);
    return page_answer(update_page(**v, vault_services_of(a), *path, *content));
  });
  ok &= t.add_sync("duplicate_page", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(path, a.text("path"));
    SORVEL_VAULT(v);
    return page_answer(duplicate_page(**v, vault_services_of(a), *path));
  });
  ok &= t.add_sync("toggle_pin", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(path, a.text("path"));
    SORVEL_VAULT(v);
    return page_answer(toggle_pin(**v, vault_services_of(a), *path));
  });
  ok &= t.add_sync("toggle_archive", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(path, a.text("path"));
    SORVEL_VAULT(v);
    return page_answer(toggle_archive(**v, vault_services_of(a), *path));
  });
  ok &= t.add_sync("set_memory_reviewed", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(path, a.text("path"));
    SORVEL_TRY_ARG(reviewed, a.boolean("reviewed"));
    SORVEL_VAULT(v);
    return page_answer(set_memory_reviewed(**v, vault_services_of(a), *path, *reviewed));
  });
  ok &= t.add_sync("move_page", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(path, a.text("path"));
    SORVEL_TRY_ARG(folder, a.text("newFolder"));
    SORVEL_VAULT(v);
    return page_answer(move_page(**v, vault_services_of(a), *path, *folder));
  });
  ok &= t.add_sync("update_tags", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(path, a.text("path"));
    SORVEL_TRY_ARG(tags, a.texts("tags"));
    SORVEL_VAULT(v);
    return page_answer(update_tags(**v, vault_services_of(a), *path, *tags));
  });
  ok &= t.add_sync("update_title", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(path, a.text("path"));
    SORVEL_TRY_ARG(title, a.text("title"));
    SORVEL_VAULT(v);
    return page_answer(update_title(**v, vault_services_of(a), *path, *title));
  });
  ok &= t.add_sync("plaintext_secret_findings", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(content, a.text("content"));
    return raw_json(plaintext_secret_findings(*content));
  });
  ok &= t.add_async("toggle_encryption", [](const Args& a) -> awaitable<CommandResult> {
    SORVEL_ASYNC_TRY(path_r, a.text("path"));
    SORVEL_ASYNC_TRY(v_r, a.state<VaultState>("state"));
    auto job = [v = *v_r, s = std::make_shared<const VaultServices>(vault_services_of(a)), path = *path_r] {
      return page_answer(toggle_encryption(*v, *s, path));
    };
    co_return co_await on_pool(std::move(job));
  });

  // Trash.
  ok &= t.add_sync("delete_page", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(path, a.text("path"));
    SORVEL_VAULT(v);
    return answer(delete_page(**v, vault_services_of(a), *path));
  });
  ok &= t.add_sync("delete_pages_bulk", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(paths, a.texts("paths"));
    SORVEL_VAULT(v);
    return answer(delete_pages_bulk(**v, vault_services_of(a), *paths));
  });
  ok &= t.add_sync("trash_list", [](const Args& a) -> CommandResult {
    SORVEL_VAULT(v);
    auto r = trash_list(**v);
    if (!r) return fail_text(r.error().message());
    std::string out = "[";
    // g++ 12 -Wrestrict: a false report (memcpy overlap, char_traits.h) for literal + string.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    for (const auto& item : *r) out += (out.size() > 1 ? "," : "") + item.to_json();
#pragma GCC diagnostic pop
    return raw_json(out + "]");
  });
  ok &= t.add_sync("trash_restore", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(id, a.text("entryId"));
    SORVEL_VAULT(v);
    return page_answer(trash_restore(**v, vault_services_of(a), *id));
  });
  ok &= t.add_sync("trash_purge", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(id, a.text("entryId"));
    SORVEL_VAULT(v);
    return answer(trash_purge(**v, *id));
  });
  ok &= t.add_sync("trash_empty", [](const Args& a) -> CommandResult {
    SORVEL_VAULT(v);
    return answer(trash_empty(**v));
  });

  // Folders and lists.
  ok &= t.add_sync("create_folder", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(name, a.text("name"));
    SORVEL_VAULT(v);
    return answer(create_folder(**v, vault_services_of(a), *name));
  });
  ok &= t.add_sync("rename_folder", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(old_name, a.text("oldName"));
    SORVEL_TRY_ARG(new_name, a.text("newName"));
    SORVEL_VAULT(v);
    return answer(rename_folder(**v, vault_services_of(a), *old_name, *new_name));
  });
  ok &= t.add_async("delete_folder", [](const Args& a) -> awaitable<CommandResult> {
    SORVEL_ASYNC_TRY(name_r, a.text("name"));
    SORVEL_ASYNC_TRY(action_r, a.text("action"));
    SORVEL_ASYNC_TRY(v_r, a.state<VaultState>("state"));
    auto job = [v = *v_r, s = std::make_shared<const VaultServices>(vault_services_of(a)), name = *name_r, action = *action_r] {
      return answer(delete_folder(*v, *s, name, action));
    };
    co_return co_await on_pool(std::move(job));
  });
  ok &= t.add_async("list_folders", [](const Args& a) -> awaitable<CommandResult> {
    SORVEL_ASYNC_TRY(v_r, a.state<VaultState>("state"));
    auto job = [v = *v_r] { return answer(list_folders(*v)); };
    co_return co_await on_pool(std::move(job));
  });
  ok &= t.add_async("list_pages", [](const Args& a) -> awaitable<CommandResult> {
    SORVEL_ASYNC_TRY(v_r, a.state<VaultState>("state"));
    auto job = [v = *v_r] { return raw_answer(list_pages(*v)); };
    co_return co_await on_pool(std::move(job));
  });
  ok &= t.add_async("list_tags", [](const Args& a) -> awaitable<CommandResult> {
    SORVEL_ASYNC_TRY(v_r, a.state<VaultState>("state"));
    auto job = [v = *v_r] { return answer(list_tags(*v)); };
    co_return co_await on_pool(std::move(job));
  });
  ok &= t.add_async("list_secrets", [](const Args& a) -> awaitable<CommandResult> {
    SORVEL_ASYNC_TRY(v_r, a.state<VaultState>("state"));
    auto job = [v = *v_r] { return raw_answer(list_secrets(*v)); };
    co_return co_await on_pool(std::move(job));
  });

  // Attachments.
  ok &= t.add_async("save_media", [](const Args& a) -> awaitable<CommandResult> {
    SORVEL_ASYNC_TRY(folder_r, a.text("folder"));
    SORVEL_ASYNC_TRY(data_r, a.bytes("data"));
    SORVEL_ASYNC_TRY(ext_r, a.text("extension"));
    SORVEL_ASYNC_TRY(encrypt_r, a.boolean("encrypt"));
    SORVEL_ASYNC_TRY(v_r, a.state<VaultState>("state"));
    auto job = [v = *v_r, s = std::make_shared<const VaultServices>(vault_services_of(a)), folder = *folder_r, data = as_text(*data_r),
                                ext = *ext_r, encrypt = *encrypt_r] {
      return answer(save_media(*v, *s, folder, data, ext, encrypt));
    };
    co_return co_await on_pool(std::move(job));
  });
  ok &= t.add_sync("save_media_from_path", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(folder, a.text("folder"));
    SORVEL_TRY_ARG(source, a.text("sourcePath"));
    SORVEL_TRY_ARG(encrypt, a.boolean("encrypt"));
    SORVEL_VAULT(v);
    return answer(save_media_from_path(**v, vault_services_of(a), *folder, *source, *encrypt));
  });
  ok &= t.add_sync("stat_source_file", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(source, a.text("sourcePath"));
    return raw_answer(stat_source_file(*source));
  });
  ok &= t.add_async("preview_image_transform_bytes", [](const Args& a) -> awaitable<CommandResult> {
    SORVEL_ASYNC_TRY(data_r, a.bytes("data"));
    SORVEL_ASYNC_TRY(ext_r, a.text("extension"));
    SORVEL_ASYNC_TRY(params_r, params_of(a));
    auto job = [data = as_text(*data_r), ext = *ext_r, params = *params_r] {
      return answer(preview_image_transform_bytes(data, ext, params));
    };
    co_return co_await on_pool(std::move(job));
  });
  ok &= t.add_async("preview_image_transform", [](const Args& a) -> awaitable<CommandResult> {
    SORVEL_ASYNC_TRY(source_r, a.text("sourcePath"));
    SORVEL_ASYNC_TRY(params_r, params_of(a));
    auto job = [source = *source_r, params = *params_r] {
      return answer(preview_image_transform_file(source, params));
    };
    co_return co_await on_pool(std::move(job));
  });
  ok &= t.add_async("process_and_save_media_bytes", [](const Args& a) -> awaitable<CommandResult> {
    SORVEL_ASYNC_TRY(folder_r, a.text("folder"));
    SORVEL_ASYNC_TRY(data_r, a.bytes("data"));
    SORVEL_ASYNC_TRY(ext_r, a.text("extension"));
    SORVEL_ASYNC_TRY(params_r, params_of(a));
    SORVEL_ASYNC_TRY(encrypt_r, a.boolean("encrypt"));
    SORVEL_ASYNC_TRY(v_r, a.state<VaultState>("state"));
    auto job = [v = *v_r, s = std::make_shared<const VaultServices>(vault_services_of(a)), folder = *folder_r, data = as_text(*data_r),
                                ext = *ext_r, params = *params_r, encrypt = *encrypt_r] {
      return answer(process_and_save_media_bytes(*v, *s, folder, data, ext, params, encrypt));
    };
    co_return co_await on_pool(std::move(job));
  });
  ok &= t.add_async("process_and_save_media", [](const Args& a) -> awaitable<CommandResult> {
    SORVEL_ASYNC_TRY(folder_r, a.text("folder"));
    SORVEL_ASYNC_TRY(source_r, a.text("sourcePath"));
    SORVEL_ASYNC_TRY(params_r, params_of(a));
    SORVEL_ASYNC_TRY(encrypt_r, a.boolean("encrypt"));
    SORVEL_ASYNC_TRY(v_r, a.state<VaultState>("state"));
    auto job = [v = *v_r, s = std::make_shared<const VaultServices>(vault_services_of(a)), folder = *folder_r, source = *source_r,
                                params = *params_r, encrypt = *encrypt_r] {
      return answer(process_and_save_media(*v, *s, folder, source, params, encrypt));
    };
    co_return co_await on_pool(std::move(job));
  });
  ok &= t.add_async("read_media_data_url", [](const Args& a) -> awaitable<CommandResult> {
    SORVEL_ASYNC_TRY(folder_r, a.text("folder"));
    SORVEL_ASYNC_TRY(md_r, a.text("mdPath"));
    SORVEL_ASYNC_TRY(include_r, a.boolean("includeData"));
    SORVEL_ASYNC_TRY(v_r, a.state<VaultState>("state"));
    auto job = [v = *v_r, folder = *folder_r, md = *md_r, include = *include_r] {
      return raw_answer(read_media_data_url(*v, folder, md, include));
    };
    co_return co_await on_pool(std::move(job));
  });
  ok &= t.add_sync("resolve_media_path", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(folder, a.text("folder"));
    SORVEL_TRY_ARG(md, a.text("mdPath"));
    SORVEL_VAULT(v);
    return answer(resolve_media_path(**v, *folder, *md));
  });
  ok &= t.add_sync("delete_media", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(rel, a.text("relPath"));
    SORVEL_VAULT(v);
    return answer(delete_media(**v, vault_services_of(a), *rel));
  });
  ok &= t.add_async("set_media_sealed", [](const Args& a) -> awaitable<CommandResult> {
    SORVEL_ASYNC_TRY(rel_r, a.text("relPath"));
    SORVEL_ASYNC_TRY(encrypt_r, a.boolean("encrypt"));
    SORVEL_ASYNC_TRY(v_r, a.state<VaultState>("state"));
    auto job = [v = *v_r, s = std::make_shared<const VaultServices>(vault_services_of(a)), rel = *rel_r, encrypt = *encrypt_r] {
      return answer(set_media_sealed(*v, *s, rel, encrypt));
    };
    co_return co_await on_pool(std::move(job));
  });
  ok &= t.add_async("media_usage", [](const Args& a) -> awaitable<CommandResult> {
    SORVEL_ASYNC_TRY(v_r, a.state<VaultState>("state"));
    auto job = [v = *v_r] { return raw_answer(media_usage(*v)); };
    co_return co_await on_pool(std::move(job));
  });
  ok &= t.add_async("media_references", [](const Args& a) -> awaitable<CommandResult> {
    SORVEL_ASYNC_TRY(folder_r, a.text("folder"));
    SORVEL_ASYNC_TRY(md_r, a.text("mdPath"));
    SORVEL_ASYNC_TRY(v_r, a.state<VaultState>("state"));
    auto job = [v = *v_r, folder = *folder_r, md = *md_r] {
      return raw_answer(media_references(*v, folder, md));
    };
    co_return co_await on_pool(std::move(job));
  });
  ok &= t.add_async("export_media", [](const Args& a) -> awaitable<CommandResult> {
    SORVEL_ASYNC_TRY(rel_r, a.text("relPath"));
    SORVEL_ASYNC_TRY(dest_r, a.text("destPath"));
    SORVEL_ASYNC_TRY(v_r, a.state<VaultState>("state"));
    auto job = [v = *v_r, rel = *rel_r, dest = *dest_r] {
      return answer(export_media(*v, rel, dest));
    };
    co_return co_await on_pool(std::move(job));
  });
  return ok;
}

}  // namespace sorvel::commands
