#pragma once

#include <JuceHeader.h>

#include "engine/BackgroundWorker.h"
#include "ui/SafePictureReader.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

/** Reads picture files (SafePictureReader) on one worker thread shared by every box that shows
    pictures from replies or files: a slow or hostile picture can take seconds, and the message
    thread never waits for one. Each result is handed to the message thread ready to draw, through
    a posted message that holds a weak reference to the component that asked; nothing is done when
    that component is gone, or when it has asked again since (a newer request supersedes an older
    one). A superseded or closed read, PNG or JPEG, stops before its next row (or the next piece
    of its file that the library reads), so neither a new request nor the close of the last
    holder waits for a whole picture. Share it through
    juce::SharedResourcePointer. Message thread. */
class PictureDecoder
{
public:
    /** Takes a read's result on the message thread, while the component that asked exists. */
    using Delivery = std::function<void (const SafePictureReader::Result&)>;

    /** Most reads waiting at once; beyond it a request is handed back at once as stopped. */
    static constexpr int maxWaiting = 64;

    PictureDecoder();

    /** Stops the running read and waits for the worker: no longer than one row of a picture (or
        a few kilobytes of its file) takes, so the message thread (a host's, in a plug-in) that closes the last box does not
        wait for a slow picture. */
    ~PictureDecoder();

    /** Reads a file for a component and hands the result to `deliver`; the component's earlier
        request is dropped. */
    void decodeFile (juce::Component& target, const juce::File& file, Delivery deliver);

    /** Drops the component's request: its result, if one comes, is not handed over. */
    void cancel (const juce::Component& target);

private:
    /** The latest request of each component; only the message thread touches it. */
    struct Request
    {
        juce::uint64 ticket = 0;
        std::shared_ptr<std::atomic<bool>> stop;
    };
    using Requests = std::map<const juce::Component*, Request>;

    static void post (std::shared_ptr<Requests> requests, juce::Component::SafePointer<juce::Component> target,
                      juce::uint64 ticket, Delivery deliver, SafePictureReader::Result result);

    std::shared_ptr<Requests> requests = std::make_shared<Requests>();
    juce::uint64 nextTicket = 1;
    BackgroundWorker worker { "Picture decoder" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PictureDecoder)
};
