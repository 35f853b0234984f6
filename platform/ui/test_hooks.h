// Hooks through which tests see what the window layer would show. Nothing
// of the programs calls them: a test includes this header.
#pragma once

#include <functional>
#include <string>

namespace ui {

// Message boxes go to sink (text, caption) instead of the screen, which
// answers them; null restores the screen.
using MessageBoxSink = std::function<int(const std::string& text, const std::string& caption)>;
void SetMessageBoxSinkForTest(MessageBoxSink sink);

}  // namespace ui
