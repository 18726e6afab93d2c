#pragma once
// The answer of GET /api/secrets, apart from the route so that it can be held beside a plain
// walk of the vault.

#include <filesystem>
#include <optional>
#include <string>

namespace sorvel {

class PageTreeWatch;

// One entry per secret block of the vault's pages, in walk order: label, whether it is stored
// sealed (only when `with_sealed`), the page's title, path, folder, tags and creation time and
// the prefix of the references to the block's fields. `needle`, already in lower case, keeps
// the blocks whose label, page title, folder or a tag holds it. Only a file holding a block
// opener is checked as text and parsed. What each file gave is kept between listings: each
// listing walks the tree and stamps every file, and reads a file again only when it is new, its
// stamp changed or `watch` (the vault's tree watch, when given) names it.
std::string secret_listing_json(const std::filesystem::path& root,
                                const std::optional<std::string>& needle, bool with_sealed,
                                PageTreeWatch* watch = nullptr);

}  // namespace sorvel
