#pragma once

#include <JuceHeader.h>

#include <set>

/*  Process ids of the scanner's child processes, and the collection of their exit status.

    The framework's child-process link neither tells the id of the process it starts nor collects
    the exit status of a process it lets go, so every child would stay behind as a zombie until
    the program ends. The scanner finds the id of each child it starts and hands it here once the
    link is gone. */
namespace ChildProcessReaper
{
/** Ids of this process's children whose first argument starts with the prefix (children that
    have already ended have no arguments left and are not listed). Any thread. */
[[nodiscard]] std::set<int> childrenWithFirstArgument (const juce::String& prefix);

/** Collects the child's exit status on a background thread and returns at once: the child gets
    graceMs to end by itself, then it is ended. Only for children that nothing else waits for. */
void reapInBackground (int pid, int graceMs);
} // namespace ChildProcessReaper
