#pragma once

namespace tfw {
class Kit;
}

namespace tamvex {

// Copies the palette into the component kit's theme (fonts, radii, the colour roles inputs,
// scrollbars, popovers, focus rings and selection use) and asks every window to redraw. A caller
// that changed the dark flag or the style sets the kit's mode first: the mode switch resets the roles.
void apply_kit_theme(tfw::Kit& kit);
void apply_kit_theme();

}  // namespace tamvex
