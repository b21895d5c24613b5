#include "engine/MySharedData.h"
#include "engine/SharedConstants.h"
#include "online/API_Adaptor.h"
#include "tests/common/QuenvarTest.h"

class API_AdaptorTest : public QuenvarTest
{
protected:
    void SetUp() override
    {
        QuenvarTest::SetUp();
        shared = getSharedData();
        shared->getSettings (MySharedData::serviceSettingsName)
            .setProperty (MySharedData::webServiceBaseAddressKey, "https://api.example.com/", nullptr);
    }
    void TearDown() override
    {
        shared.reset();
        QuenvarTest::TearDown();
    }
    std::shared_ptr<MySharedData> shared;
};

TEST_F (API_AdaptorTest, StartsIdleAndQueuesWithoutDuplicates)
{
    API_Adaptor client;
    EXPECT_EQ (client.getThreadName(), "API connection");
    EXPECT_FALSE (client.isThreadRunning());
    EXPECT_EQ (client.getNumQueuedRequests(), 0);
    EXPECT_EQ (client.getLatestResponse().tree.getType().toString(), "response");
    EXPECT_FALSE (client.responseCallback);

    const juce::URL base ("https://api.example.com/presets/get_pack/");
    client.addRequest (base.withParameter ("name", "A"), 1);
    client.addRequest (base.withParameter ("name", "A"), 1);
    client.addRequest (base.withParameter ("name", "B"), 1);
    EXPECT_EQ (client.getNumQueuedRequests(), 2);

    client.clearResultsAndQueue();
    EXPECT_EQ (client.getNumQueuedRequests(), 0);
}

TEST_F (API_AdaptorTest, ClientsShareTheAccountTree)
{
    API_Adaptor::setUserData (shared->getUserData());
    shared->getUserData().setProperty ("email", "ada@example.com", nullptr);
    EXPECT_EQ (API_Adaptor::getUserData().getProperty ("email").toString(), "ada@example.com");
    API_Adaptor::setUserData (juce::ValueTree ("userData"));
}

// The usage session and the crash report are sent once per process, so both "once" rules are
// checked in this one test.
TEST_F (API_AdaptorTest, SessionAndCrashReportAreQueuedOncePerProcess)
{
    API_Adaptor::setUserData (juce::ValueTree ("userData"));
    ASSERT_TRUE (crashLogFile().replaceWithText ("backtrace"));

    API_Adaptor first;
    ASSERT_EQ (first.getNumQueuedRequests(), 1);
    const auto crash = first.getQueuedRequests()[0].url;
    EXPECT_EQ (crash.toString (false), "https://api.example.com/crashlogs/report_crash/");
    EXPECT_EQ (crash.getParameterNames(), juce::StringArray ({ "product_name", "version", "OS", "user_email" }));
    EXPECT_EQ (crash.getParameterValues()[3], MySharedData::loggedOutEmail);
    EXPECT_TRUE (crashLogFile().existsAsFile()); // nothing is sent, so nothing is deleted

    API_Adaptor second;
    EXPECT_EQ (second.getNumQueuedRequests(), 0);

    first.startSession ("Quenvar", 9.37f);
    first.startSession ("Quenvar", 9.37f);
    second.startSession ("Quenvar", 9.37f);
    ASSERT_EQ (first.getNumQueuedRequests(), 2);
    EXPECT_EQ (second.getNumQueuedRequests(), 0);
    const auto session = first.getQueuedRequests()[1].url;
    EXPECT_EQ (session.toString (false), "https://api.example.com/usage/start_session/");
    EXPECT_EQ (session.getParameterNames(), juce::StringArray ({ "user_email", "product_name", "version", "OS", "region" }));
    EXPECT_EQ (session.getParameterValues()[0], "");
    EXPECT_EQ (session.getParameterValues()[2], "9.37");
    EXPECT_FALSE (first.isThreadRunning());
}
