#pragma once

#include <JuceHeader.h>

#include <optional>

/*  The messages between the plug-in scanner's coordinator (the program, or the process that scans)
    and its child process.

    Request: the format's name and the file to examine, each as UTF-8 followed by one zero byte,
    and nothing else.
    Reply: the UTF-8 text of one element "LIST" holding one plug-in description element per type
    found, in the order found; an empty "LIST" means nothing was found. */
namespace PluginScanMessages
{
/** The command-line identifier with which the program starts itself as the scanner child. */
inline constexpr const char* childProcessId = "MvScanner";

/** The largest reply a coordinator reads (bytes); a longer one is refused unread. */
inline constexpr size_t maxReplyBytes = 8 * 1024 * 1024;

/** The largest request a child reads (bytes). */
inline constexpr size_t maxRequestBytes = 64 * 1024;

struct Request
{
    juce::String formatName;
    juce::String fileOrIdentifier;
};

/** Builds a request block. */
[[nodiscard]] juce::MemoryBlock encodeRequest (const juce::String& formatName, const juce::String& fileOrIdentifier);

/** Reads a request block: exactly two zero-terminated UTF-8 strings lying inside the block, the
    first one of the known format names and the second the absolute path of a file or bundle
    that exists. Anything else gives nothing. */
[[nodiscard]] std::optional<Request> decodeRequest (const juce::MemoryBlock& block,
                                                    const juce::StringArray& knownFormatNames);

/** Builds a reply block from the descriptions found. */
[[nodiscard]] juce::MemoryBlock encodeReply (const juce::OwnedArray<juce::PluginDescription>& found);

/** Reads a reply block into the descriptions it lists that belong to the request (same format
    name and file); descriptions that do not load or belong elsewhere are skipped. Nothing when
    the block is larger than maxReplyBytes, is not text, or is not a "LIST" element: such a reply
    is a failure, not an empty result. */
[[nodiscard]] std::optional<juce::OwnedArray<juce::PluginDescription>>
decodeReply (const juce::MemoryBlock& block, const Request& request);
} // namespace PluginScanMessages
