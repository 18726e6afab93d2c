#pragma once
// The word lists of the passphrase and memorable generators, compiled in unchanged: the EFF
// large list (7,776 words, CC BY 3.0) and the BIP-39 English list (2,048 words, MIT), each from
// its data file under wordlists/ (beside its licence), and the 195 memorable words.

#include <span>
#include <string_view>

namespace sorvel {

// The data files' texts as compiled in ("11111\tabacus\n..." and "abandon\n...").
std::string_view eff_large_text();
std::string_view bip39_english_text();

// The words in their published order.
std::span<const std::string_view> eff_large_words();
std::span<const std::string_view> bip39_english_words();
std::span<const std::string_view> memorable_words();

}  // namespace sorvel
