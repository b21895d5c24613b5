#pragma once

#include <JuceHeader.h>

/** Opens a web page or one of the product's own folders in the desktop's default application,
    without a shell: the launcher program ("xdg-open") is started with the address as one
    argument. Only "https:" addresses, and "file:" addresses inside the user's or the machine's
    data root, are opened. Any thread; never blocks on the launched application. */
class UrlLauncher
{
public:
    /** True when the address may be opened: an https address with a host and no white space or
        control characters, or a file address (or absolute path) inside a data root. */
    [[nodiscard]] static bool isAllowed (const juce::String& address);

    /** Opens the address when it is allowed. Returns true when the launcher was started. */
    static bool open (const juce::String& address);

    /** Opens one of the product's own folders (inside a data root). */
    static bool openFolder (const juce::File& folder);

    /** Replaces the launcher program (default "xdg-open"); tests use a recording script. */
    static void setLauncherProgram (const juce::String& program);

private:
    UrlLauncher() = delete;
};
