#pragma once
#include <QString>
#include <string_view>

namespace ombrel {

// A name's bytes as plain text that hides nothing: bytes that are no UTF-8 as \xNN, control
// characters as their pictures or \u{NNNN}, and the characters that reorder text (bidirectional
// marks, embeddings, overrides, isolates) as \u{NNNN}, so that a name cannot pose as another.
QString VisibleText(std::string_view bytes);

}  // namespace ombrel
