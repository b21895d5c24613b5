/*
 * Shows a user's picture, fed by two paths that meet in decode. On one path, replies to the box's
 * web client lead from the user's information to a download, and the downloaded file is then read.
 * On the other, a click on the signed-in user's own box opens a chooser whose file is read,
 * cropped, saved and uploaded. Every read takes a number from decodeRequest, so a changed user or
 * a newer read drops an earlier retry. The readingChosenFile flag keeps a downloaded picture from
 * being read while a chosen one is.
 */
#include "online/UserImageBox.h"

#include "engine/MySharedData.h"
#include "engine/SharedConstants.h"
#include "engine/TreeFileWriter.h"
#include "ui/StyleColourIds.h"
#include "ui/UrlToLocalFile.h"

UserImageBox::UserImageBox()
    : sharedData (getSharedData()),
      profileFile (settingsFolder().getChildFile ("Profile Image.jpeg"))
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    webClient.addChangeListener (this);
    userData = sharedData->getUserData();
    userData.addListener (this);
    // userId starts at -1, so this asks for the signed-in user's information unless that id is
    // also -1.
    setUserId (sharedData->getUserId());
}

UserImageBox::~UserImageBox()
{
    // Pending reads for this box are cancelled first so none of their callbacks reaches a
    // destroyed box.
    decoder->cancel (*this);
    userData.removeListener (this);
    webClient.removeChangeListener (this);
    fileChooser.reset();
}

void UserImageBox::setUserId (int newUserId)
{
    if (newUserId == userId)
        return;

    // A picture still being read belongs to the user shown before.
    userId = newUserId;
    // Bumping the counter drops any retry a busy worker left queued for the previous user.
    ++decodeRequest;
    decoder->cancel (*this);
    decoding = readingChosenFile = false;
    picture.clear (picture.getBounds(), juce::Colour (0xff555555));
    webClient.requestUserInfo (userId, API_Adaptor::Call::queued);
    repaint();
}

void UserImageBox::setPicture (const juce::Image& image)
{
    picture = image;
    repaint();
}

void UserImageBox::decode (const juce::File& file, std::function<void (const SafePictureReader::Result&)> then)
{
    decoding = true;
    const auto request = ++decodeRequest;
    // The callback captures its request number so a retry can tell whether it is still the newest
    // read.
    decoder->decodeFile (*this, file, [this, file, request, then] (const SafePictureReader::Result& result) {
        if (result.verdict == SafePictureReader::Verdict::stopped)
        {
            // Turned away by a busy worker: asked again shortly, unless something newer was asked.
            juce::Timer::callAfterDelay (100, [safe = juce::Component::SafePointer<UserImageBox> (this), file, request, then] {
                // Example: read 5 is turned away. If the counter is still 5 after 100 ms, it is
                // asked again as read 6. If setUserId has made the counter 6 meanwhile, it is
                // dropped.
                if (safe != nullptr && safe->decodeRequest == request)
                    safe->decode (file, then);
            });
            return;
        }
        // decoding clears only on a final verdict, so it stays true through retries.
        decoding = false;
        then (result);
    });
}

void UserImageBox::showPictureFile (const juce::File& file)
{
    // The picture is replaced even when the read gives a null image.
    decode (file, [this] (const SafePictureReader::Result& result) { setPicture (result.image); });
}

//==================================================================================================
// Replies

void UserImageBox::changeListenerCallback (juce::ChangeBroadcaster*)
{
    const auto replies = webClient.getResponses();
    // Replies are walked newest first.
    for (int i = replies.size(); --i >= 0;)
    {
        const auto& reply = replies.getReference (i);
        const auto address = reply.url.toString (false);

        if (address.endsWith ("registration/get_user_info/"))
        {
            const auto imageAddress = reply.tree.getProperty ("profile_image").toString();
            const juce::URL url (imageAddress);
            // A download is asked for only when no local copy exists for the address and the
            // address looks like a web site. The downloaded file comes back later as a "file"
            // reply.
            if (! urlToLocalFile (url, DownloadRoots::userOnly).existsAsFile() && juce::URL::isProbablyAWebsiteURL (imageAddress))
                webClient.download (url);
            continue;
        }

        if (address.endsWith ("registration/get_profile_image/") || address.endsWith ("producer/get_producer_image/"))
        {
            setPicture (reply.image);
            // break ends the whole pass, so any older reply of any kind is left unhandled this
            // time.
            break;
        }

        if (address.startsWith ("file"))
        {
            const juce::File downloaded (reply.text);
            // A chosen picture being read comes after the downloaded one anyway: it is not
            // superseded.
            if (downloaded.hasFileExtension (".jpg;.jpeg;.png") && ! readingChosenFile)
            {
                decode (downloaded, [this] (const SafePictureReader::Result& result) {
                    if (result.image.isValid())
                        setPicture (result.image);
                });
            }
            // An image-file reply is removed whether or not it was read, so a later notification
            // does not read it again.
            if (downloaded.hasFileExtension (".jpg;.jpeg;.png"))
                webClient.removeResponse (reply);
        }
    }
    repaint();
}

//==================================================================================================
// Choosing a picture

void UserImageBox::mouseDown (const juce::MouseEvent&)
{
    // Only the box showing the account's own user opens a chooser.
    if ((int) sharedData->getUserData().getProperty ("userId", 0) != userId)
        return;

    fileChooser = std::make_unique<juce::FileChooser> ("Set Profile Image", juce::File(), "*.jpg, *.jpeg, *.png", true);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::canSelectDirectories,
                              [safe = juce::Component::SafePointer<UserImageBox> (this)] (const juce::FileChooser& chooser) {
                                  // The chooser stays in fileChooser while open. The safe pointer
                                  // keeps a late result from reaching a deleted box.
                                  if (auto* box = safe.getComponent())
                                      box->setProfileImageFromFile (chooser.getResult());
                              });
}

void UserImageBox::setProfileImageFromFile (const juce::File& file)
{
    // A cancelled chooser gives an empty file.
    if (file == juce::File())
        return;

    // Not through the framework's decoders: with the system's image libraries a damaged file
    // takes the process down.
    readingChosenFile = true;
    decode (file, [this] (const SafePictureReader::Result& result) {
        readingChosenFile = false;
        if (result.image.isValid())
            takeChosenPicture (result.image);
    });
}

void UserImageBox::takeChosenPicture (const juce::Image& decoded)
{
    const auto side = juce::jmin (decoded.getWidth(), decoded.getHeight());
    // Example: a 300 × 200 picture gives side 200 and a square from x 50, y 0. The square is then
    // scaled to profileSide on each side.
    const auto square = decoded.getClippedImage ({ (decoded.getWidth() - side) / 2, (decoded.getHeight() - side) / 2, side, side });
    const auto scaled = square.rescaled (profileSide, profileSide, juce::Graphics::mediumResamplingQuality);

    juce::MemoryOutputStream encoded;
    // The encoder is chosen by the profile file's ".jpeg" extension.
    auto* jpeg = juce::ImageFileFormat::findImageFormatForFileExtension (profileFile);
    if (jpeg == nullptr || ! jpeg->writeImageToStream (scaled, encoded))
        return;

    // The old picture stays until the new one is complete on disk; only that is uploaded.
    if (! TreeFileWriter::writeBytes (profileFile, encoded.getData(), encoded.getDataSize()))
        return;

    // The full decoded picture is shown, not the 80 × 80 square that was saved.
    setPicture (decoded);
    webClient.uploadProfileImage (profileFile);
}

//==================================================================================================
// Drawing

void UserImageBox::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();

    g.fillAll (juce::Colours::black.withAlpha (0.7f));
    if (userId != -1 && picture.isValid())
    {
        g.drawImageWithin (picture, 0, 0, w, h, juce::RectanglePlacement::centred);
    }
    else
    {
        g.setColour (juce::Colours::white.withAlpha (0.6f));
        g.setFont (13.0f);
        g.drawText ("add image", getLocalBounds(), juce::Justification::centred, false);
    }

    // Below 8 px either way the 2 px gradient border is not drawn.
    if (w < 8 || h < 8)
        return;

    auto a = findColour (StyleColourIds::outlineColourId);
    a = a.withBrightness (a.getBrightness() * 0.5f);
    auto b = findColour (StyleColourIds::panelColourId);
    // The hue turns with the width: a 150 px box turns it by 0.01.
    b = b.withRotatedHue ((float) w / 15000.0f);
    // Hover and focus each brighten both ends, and together their factors multiply.
    if (isMouseOverOrDragging (true))
    {
        a = a.withBrightness (a.getBrightness() * 1.2f);
        b = b.withBrightness (b.getBrightness() * 1.25f);
    }
    if (hasKeyboardFocus (true))
    {
        b = b.withBrightness (b.getBrightness() * 1.5f);
        a = a.withBrightness (a.getBrightness() * 1.4f);
    }
    g.setGradientFill (juce::ColourGradient::vertical (a, 0.0f, b, (float) h));
    g.drawRect (0, 0, w, h, 2);
}
