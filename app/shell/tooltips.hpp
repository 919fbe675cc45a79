// The toolkit's tooltip windows over the views.
#pragma once

namespace korvane::shell {

// From now on every tooltip window the toolkit shows lets the pointer through to what lies under it: a
// press made while a tooltip still covers the next control reaches that control.
void let_tooltips_through();

}  // namespace korvane::shell
