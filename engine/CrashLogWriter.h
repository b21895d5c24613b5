#pragma once

#include <JuceHeader.h>

/** Writes the stack backtrace of a crashing thread into the "crashLog" file, which the web client
    uploads and deletes in the next run.

    Only the program installs it: a plug-in must never replace the signal handlers of the host it
    runs in. Everything the handler needs (the file path, the backtrace machinery) is prepared at
    installation; at crash time it uses async-signal-safe calls only (unlink, open, write,
    backtrace_symbols_fd, close). */
class CrashLogWriter
{
public:
    /** Prepares the file and installs the handler as the framework's application crash handler
        (fatal signals). The program only; message thread, at start-up. */
    static void install (const juce::File& crashLogFile);

    /** Installs the handler for a file prepared earlier. */
    static void installHandler();

    /** Prepares the file path and the backtrace machinery without installing a handler. */
    static void prepare (const juce::File& crashLogFile);

    /** Writes the backtrace of the calling thread into the prepared file, replacing it.
        Async-signal-safe. Does nothing when nothing was prepared. Returns true when written. */
    static bool writeBacktrace() noexcept;

private:
    static void handleCrash (void*);

    CrashLogWriter() = delete;
};
