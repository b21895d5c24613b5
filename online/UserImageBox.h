#pragma once

#include <JuceHeader.h>

#include "online/API_Adaptor.h"
#include "ui/PictureDecoder.h"

#include <memory>

class MySharedData;

/** A user's picture. It asks the web service for the user's picture address, downloads the
    picture, and for the signed-in user's own box lets the user choose a new one, which it crops
    to a centred square, scales to 80 by 80, saves as "Profile Image.jpeg" in the "Settings"
    folder and uploads. Picture files are read on the shared picture worker (PictureDecoder); the
    picture shown stays until a new one has been read. Message thread. */
class UserImageBox : public juce::Component,
                     public juce::ChangeListener,
                     public juce::ValueTree::Listener
{
public:
    /** Side of the saved profile picture, in pixels. */
    static constexpr int profileSide = 80;

    /** Starts with the signed-in user's id. */
    UserImageBox();
    ~UserImageBox() override;

    /** Shows another user: clears the picture to grey and asks for the user's information (ids
        above 0 only). Nothing when the id is the current one. */
    void setUserId (int newUserId);

    [[nodiscard]] int getUserId() const noexcept { return userId; }

    /** Takes a chosen picture file as the signed-in user's picture: once it has been read, writes
        the cropped and scaled JPEG to the profile file (replaced only once the new file is
        complete) and uploads what was written. A file that does not decode, or a write that
        fails, changes nothing and sends nothing. */
    void setProfileImageFromFile (const juce::File& file);

    /** Shows the picture of a file once it has been read (a null picture when it is refused). */
    void showPictureFile (const juce::File& file);

    /** True from a picture file's request until its reading has ended. */
    [[nodiscard]] bool isDecoding() const noexcept { return decoding; }

    /** The picture shown, and its replacement. */
    [[nodiscard]] const juce::Image& getPicture() const noexcept { return picture; }
    void setPicture (const juce::Image& image);

    /** The profile picture file ("Settings/Profile Image.jpeg"). */
    [[nodiscard]] const juce::File& getProfileFile() const noexcept { return profileFile; }

    /** True while a file chooser of this box is open. */
    [[nodiscard]] bool isChoosingFile() const noexcept { return fileChooser != nullptr; }

    /** The box's own web client. */
    [[nodiscard]] API_Adaptor& getWebClient() noexcept { return webClient; }

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

private:
    /** Reads a file on the worker and hands the result to `then`; a read the busy worker turned
        away is asked again. */
    void decode (const juce::File& file, std::function<void (const SafePictureReader::Result&)> then);

    /** The picture read from a chosen file: saved as the profile picture, shown and uploaded. */
    void takeChosenPicture (const juce::Image& decoded);

    std::shared_ptr<MySharedData> sharedData;
    juce::SharedResourcePointer<PictureDecoder> decoder;
    API_Adaptor webClient;
    juce::Image picture { juce::Image::ARGB, 200, 200, true };
    juce::File profileFile;
    int userId = -1;
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::ValueTree userData;
    /** Counts the reads asked for, so that a read asked again after a busy worker turned it away
        is dropped once a newer one (or another user) has been asked for. */
    juce::uint64 decodeRequest = 0;
    bool decoding = false, readingChosenFile = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserImageBox)
};
