#pragma once

#include "engine/MySharedData.h"
#include "online/API_Adaptor.h"
#include "tests/common/QuenvarTest.h"
#include "tests/common/StandInWebService.h"

/** A test with our stand-in web service on 127.0.0.1 as the configured service, and an empty
    account tree that every client reads. */
class WebServiceTest : public QuenvarTest
{
protected:
    using Fault = quenvar::test::StandInWebService::Fault;

    void SetUp() override
    {
        QuenvarTest::SetUp();
        shared = getSharedData();
        service = std::make_unique<quenvar::test::StandInWebService>();
        ASSERT_GT (service->getPort(), 0);
        setBaseAddress (service->getBaseAddress());
        API_Adaptor::setUserData (account);
    }

    void TearDown() override
    {
        API_Adaptor::setUserData (juce::ValueTree ("userData"));
        service.reset();
        shared.reset();
        QuenvarTest::TearDown();
    }

    void setBaseAddress (const juce::String& address)
    {
        shared->getSettings (MySharedData::serviceSettingsName)
            .setProperty (MySharedData::webServiceBaseAddressKey, address, nullptr);
    }

    /** The service's address of a path ("presets/get_pack/"). */
    juce::URL at (const juce::String& path) const { return juce::URL (service->getBaseAddress() + path); }

    /** The stored result of a path, or a default Response. */
    static API_Adaptor::Response resultOf (API_Adaptor& client, const juce::URL& address)
    {
        for (const auto& r : client.getResponses())
            if (r.url.toString (false) == address.toString (false))
                return r;
        return {};
    }

    /** Runs the message loop until the client holds a result for the address. */
    bool waitForResult (API_Adaptor& client, const juce::URL& address, int timeoutMs = 8000)
    {
        return pumpUntil ([&] { return resultOf (client, address).time != 0; }, timeoutMs);
    }

    std::shared_ptr<MySharedData> shared;
    std::unique_ptr<quenvar::test::StandInWebService> service;
    juce::ValueTree account { "userData" };
};
