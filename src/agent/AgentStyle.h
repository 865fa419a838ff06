#pragma once

namespace quillet {

// The look of the Markdown views and the agent panel (code blocks, tables,
// quotes, the message box, the question bubble, permission cards), installed
// once per display. Colours derive from the theme's colours, so light and
// dark read alike.
void installAgentStyle();

} // namespace quillet
