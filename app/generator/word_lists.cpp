/*
 * Serves three word lists as spans of string views. The two long lists arrive as one text each and
 * are cut into words on the first call of their accessor, then kept in a function-local static
 * vector for later calls. The views point into the compiled-in texts, so no characters are copied.
 * The short list is already an array and needs no splitting.
 */
#include "app/generator/word_lists.h"

#include <vector>

namespace sorvel {
namespace word_list_data {
// A const at namespace scope has internal linkage by default; extern makes these names refer to
// definitions in another translation unit.
extern const std::string_view kEffLarge;
extern const std::string_view kBip39English;
}  // namespace word_list_data

namespace {

// One word per line; in the EFF list the word follows the dice digits and a tab.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // In "11111", tab, "abacus" the tab is at index 5, so six characters go and "abacus" is left.
    // A line without a tab stays whole, which lets one splitter serve both lists.
    if (std::size_t tab = line.find('\t'); tab != std::string_view::npos) line.remove_prefix(tab + 1);
    if (!line.empty()) words.push_back(line);
    // A last line without a newline ends here: npos + 1 wraps to 0, so the removal below would
    // take nothing and the loop would never finish.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return words;
}

constexpr std::string_view kMemorable[] = {
    "Alpha", "Arrow", "Atlas", "Amber", "Angel", "Blade", "Blaze", "Bolt", "Brave", "Brook",
    "Cedar", "Chain", "Chess", "Cloud", "Cobra", "Comet", "Coral", "Crown", "Cross", "Crest",
    "Dance", "Delta", "Depth", "Dodge", "Draft", "Drake", "Dream", "Drift", "Drum", "Dusk",
    "Eagle", "Earth", "Echo", "Ember", "Epoch", "Fable", "Falcon", "Flame", "Flash", "Flint",
    "Forge", "Frost", "Fury", "Fuse", "Fox", "Ghost", "Glade", "Gleam", "Globe", "Grace",
    "Grain", "Grant", "Grail", "Grove", "Guard", "Haven", "Hawk", "Heart", "Haze", "Helm",
    "Helix", "Hero", "Hive", "Hoard", "Horizon", "Ivory", "Iron", "Isle", "Iris", "Jade",
    "Jewel", "Judge", "Jungle", "Karma", "Kite", "Knight", "Knot", "Lake", "Lance", "Lark",
    "Latch", "Leaf", "Light", "Lion", "Lotus", "Lunar", "Lynx", "Maple", "March", "Marsh",
    "Mason", "Medal", "Mirth", "Moose", "Moth", "Mount", "Muse", "Myth", "Nexus", "Noble",
    "North", "Nova", "Oasis", "Ocean", "Omega", "Onyx", "Opera", "Orbit", "Otter", "Oxide",
    "Panda", "Parch", "Pearl", "Phase", "Pilot", "Pixel", "Plank", "Plaza", "Plume", "Point",
    "Prism", "Probe", "Pulse", "Quail", "Quartz", "Quest", "Raven", "Razor", "Realm", "Ridge",
    "River", "Robin", "Roost", "Royal", "Rune", "Sage", "Scale", "Scout", "Shade", "Shark",
    "Shell", "Shore", "Siege", "Sigma", "Silver", "Slate", "Solar", "Spark", "Spear", "Spire",
    "Sport", "Stalk", "Star", "Steam", "Steel", "Stone", "Storm", "Stout", "Surge", "Swift",
    "Sword", "Thorn", "Tide", "Tiger", "Torch", "Tower", "Trail", "Tryst", "Tulip", "Tusk",
    "Unity", "Umbra", "Vault", "Verse", "Vigor", "Viper", "Vista", "Vivid", "Vortex", "Warden",
    "Watch", "Weave", "Whale", "Wheat", "Wings", "Winter", "Witch", "Wolf", "Wren", "Xenon",
    "Yacht", "Yield", "Zenith", "Zephyr", "Zinc",
};

}  // namespace

std::string_view eff_large_text() { return word_list_data::kEffLarge; }
std::string_view bip39_english_text() { return word_list_data::kBip39English; }

std::span<const std::string_view> eff_large_words() {
  // Initialised once even when threads race to the first call; the vector is never changed
  // afterwards, so the returned span stays valid.
  static const std::vector<std::string_view> words = split_words(word_list_data::kEffLarge);
  return words;
}

std::span<const std::string_view> bip39_english_words() {
  static const std::vector<std::string_view> words = split_words(word_list_data::kBip39English);
  return words;
}

std::span<const std::string_view> memorable_words() { return kMemorable; }

}  // namespace sorvel
