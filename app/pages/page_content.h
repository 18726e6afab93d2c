#pragma once
// How a plain page body is stored: the secret blocks sealed one by one, or the whole body
// encrypted, by the user's choice or because the plaintext-secret guard found a credential
// typed outside the blocks. Every writer of a plain body (the page commands and the inbox)
// stores it through here, so no credential reaches a page file, the history or the index in
// clear whichever road the text took.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "app/pages/page_files.h"

namespace sorvel {

// Stores a new plain body at an existing page: the whole body encrypted when `whole_body`,
// else the secret blocks sealed, or the whole body encrypted automatically when the scan
// finds a credential outside them. Answers the page with the plain content. A failure of the
// sealing or the encryption is the crypto variant, and then no file is touched.
PageResult<Page> write_page_content(const std::filesystem::path& root, std::string_view path,
                                    std::string_view plain, bool whole_body,
                                    std::span<const std::uint8_t> key,
                                    const core::Clock& clock = core::SystemClock::instance());

// A new page in `folder` whose plain body is stored as write_page_content stores it, in one
// write; a failure of the sealing or the encryption makes no file.
PageResult<Page> create_page_with_content(const std::filesystem::path& root, std::string_view title,
                                          std::string_view folder, std::string_view plain,
                                          std::span<const std::uint8_t> key,
                                          const core::Clock& clock = core::SystemClock::instance());

}  // namespace sorvel
