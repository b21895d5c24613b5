// Engine tests show notices (key and MIDI learn), so their windows need the window-manager atoms a
// bare test display lacks; the interface tests' set-up does that once for the process.
#include "tests/ui/DesktopAtoms.cpp"
