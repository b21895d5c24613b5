#pragma once

// Marks the measured stretches for valgrind --tool=callgrind --instr-atstart=no, so that a profile
// holds them alone (not the start, the settling, nor the end). Without valgrind's headers the
// marks are empty.
#if __has_include(<valgrind/callgrind.h>)
# include <valgrind/callgrind.h>
#else
# define CALLGRIND_START_INSTRUMENTATION
# define CALLGRIND_STOP_INSTRUMENTATION
#endif
