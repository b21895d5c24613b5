#include "online/API_Adaptor.h"

#include "engine/MySharedData.h"
#include "engine/SharedConstants.h"
#include "engine/StopThreadWithoutKilling.h"

#include <atomic>

namespace
{
std::atomic<bool> crashReportSent { false };
std::atomic<bool> usageSessionSent { false };

juce::CriticalSection userDataLock;

juce::ValueTree& sharedUserData()
{
    static juce::ValueTree tree { "userData" };
    return tree;
}
} // namespace

API_Adaptor::API_Adaptor()
    : juce::Thread ("API connection")
{
    if (crashLogFile().existsAsFile())
        sendCrashLog();
}

API_Adaptor::~API_Adaptor()
{
    stopTimer();
    if (! stopThreadWithoutKilling (*this, 2000))
        waitForThreadToExit (-1);
    masterReference.clear();
    responseCallback = nullptr;
    clearResultsAndQueue();
}

void API_Adaptor::setUserData (const juce::ValueTree& accountTree)
{
    const juce::ScopedLock sl (userDataLock);
    sharedUserData() = accountTree;
}

juce::ValueTree API_Adaptor::getUserData()
{
    const juce::ScopedLock sl (userDataLock);
    return sharedUserData();
}

juce::String API_Adaptor::getBaseAddress()
{
    return getSharedData()->getServiceSetting (MySharedData::webServiceBaseAddressKey);
}

void API_Adaptor::addRequest (const juce::URL& url, int type, const juce::String& tag)
{
    const auto key = url.toString (true);
    const juce::ScopedLock sl (requests.getLock());

    for (int i = requests.size(); --i >= 0;)
        if (requests.getReference (i).url.toString (true) == key)
            return;

    requests.add ({ url, type, tag });
    // Requests wait here until the worker that sends them is built.
}

int API_Adaptor::getNumQueuedRequests() const
{
    return requests.size();
}

juce::Array<API_Adaptor::Request> API_Adaptor::getQueuedRequests() const
{
    const juce::ScopedLock sl (requests.getLock());
    juce::Array<Request> copy;
    for (const auto& r : requests)
        copy.add (r);
    return copy;
}

API_Adaptor::Response API_Adaptor::getLatestResponse() const
{
    const juce::ScopedLock sl (responses.getLock());
    return responses.isEmpty() ? Response() : responses.getLast();
}

void API_Adaptor::clearResultsAndQueue()
{
    responses.clear();
    requests.clearQuick();
    requests.minimiseStorageOverheads();
}

juce::String API_Adaptor::osText()
{
    return juce::SystemStats::getOperatingSystemName()
         + (juce::SystemStats::isOperatingSystem64Bit() ? " (64)" : " (32)");
}

void API_Adaptor::startSession (const juce::String& productName, float version)
{
    if (usageSessionSent.exchange (true))
        return;

    const auto url = juce::URL (getBaseAddress() + "usage/start_session/")
                         .withParameter ("user_email", getUserData().getProperty ("email").toString())
                         .withParameter ("product_name", productName)
                         .withParameter ("version", juce::String (version, 2))
                         .withParameter ("OS", osText())
                         .withParameter ("region", juce::SystemStats::getUserRegion() + " "
                                                       + juce::SystemStats::getDisplayLanguage());
    addRequest (url, 1);
}

void API_Adaptor::sendCrashLog()
{
    if (crashReportSent.exchange (true))
        return;

    const auto account = getUserData();
    const auto email = account.hasProperty ("email") ? account.getProperty ("email").toString()
                                                     : juce::String (MySharedData::loggedOutEmail);
    const auto url = juce::URL (getBaseAddress() + "crashlogs/report_crash/")
                         .withParameter ("product_name", "API")
                         .withParameter ("version", "1")
                         .withParameter ("OS", osText())
                         .withParameter ("user_email", email)
                         .withFileToUpload ("crash_file", crashLogFile(), "text/plain");
    addRequest (url, 1);
}

void API_Adaptor::run()
{
    // The worker that sends queued requests is added with the online services.
}

void API_Adaptor::timerCallback()
{
    stopTimer();
}
