// The main of the benchmarks that open windows: the display is made ready before JUCE starts.
// Run them under xvfb-run (they need a display).
#include "tests/common/TestDisplay.h"

#include <benchmark/benchmark.h>

int main (int argc, char** argv)
{
    // A bare virtual display lacks the window-manager atoms the editor's window needs.
    quenvar::test::prepareTestDisplay (false);
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    quenvar::test::releaseTestDisplay();
    return 0;
}
