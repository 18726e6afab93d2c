#pragma once
// Floats as the engine's diagnostic and display texts write them: the shortest digits that read
// back as the same value. The debug form keeps a fractional part ("1.0") and switches to an
// exponent below 1e-4 and from 1e16 on ("1e16", "1.5e-7"); the display form is always plain
// decimal ("1", "0.0000001").

#include <string>

namespace quernix {

std::string f64_debug_text(double v);
std::string f32_debug_text(float v);
std::string f32_display_text(float v);

}  // namespace quernix
