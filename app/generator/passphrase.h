#pragma once
// Passphrases of words from the EFF large or the BIP-39 English list, and memorable passwords:
// consonant-vowel syllables in groups, or capitalised words joined by two digits and a symbol.
// Every choice is drawn afresh with the four-byte sampler; counts are clamped. Safe on any
// thread.

#include "app/generator/options.h"
#include "app/generator/random_source.h"
#include "app/generator/strength.h"

namespace sorvel {

// Error "RNG failure".
GenResult<GeneratedValue> build_passphrase(const PassphraseOptions& options,
                                           RandomSource& rng = os_random());
GenResult<GeneratedValue> build_memorable(const MemorableOptions& options,
                                          RandomSource& rng = os_random());

}  // namespace sorvel
