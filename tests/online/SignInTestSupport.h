#pragma once

#include "engine/MySharedData.h"
#include "engine/UrlLauncher.h"
#include "online/PartnerLoginManager.h"

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quenvar::signin
{
/** Captures what is logged while it lives; JUCE assertions still fail the test. */
class CapturingLogger final : public juce::Logger
{
public:
    CapturingLogger() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    ~CapturingLogger() override { juce::Logger::setCurrentLogger (previous); }

    void logMessage (const juce::String& message) override
    {
        const juce::ScopedLock sl (lock);
        text << message << "\n";
        if (message.startsWith ("JUCE Assertion failure"))
            ADD_FAILURE() << message;
    }

    juce::String getText() const
    {
        const juce::ScopedLock sl (lock);
        return text;
    }

private:
    juce::Logger* previous;
    juce::CriticalSection lock;
    juce::String text;
};

/** Counts the change messages of whatever it listens to. */
struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

/** A plain TCP client of our own, so that a test controls every byte and every pause a browser
    (or anything else on the machine) could send. Writes never raise SIGPIPE. */
class RawClient
{
public:
    RawClient() = default;
    ~RawClient() { close(); }

    /** Connects within a second; false when refused or unreachable. */
    bool connect (const char* address, int port)
    {
        close();
        fd = ::socket (AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return false;
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons ((uint16_t) port);
        ::inet_pton (AF_INET, address, &to.sin_addr);
        if (::connect (fd, reinterpret_cast<sockaddr*> (&to), sizeof (to)) != 0)
        {
            close();
            return false;
        }
        return true;
    }

    /** Sends bytes; false when the peer has closed. */
    bool send (const void* data, size_t size)
    {
        const auto* bytes = static_cast<const char*> (data);
        while (size > 0)
        {
            const auto n = ::send (fd, bytes, size, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            bytes += n;
            size -= (size_t) n;
        }
        return true;
    }

    bool send (const juce::String& text) { return send (text.toRawUTF8(), text.getNumBytesAsUTF8()); }

    /** Reads until the peer closes or the time-out passes; what arrived. */
    juce::String readAll (int timeoutMs = 5000)
    {
        juce::MemoryOutputStream out;
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        char buffer[4096];
        for (;;)
        {
            const auto remaining = (int) (end - juce::Time::getMillisecondCounterHiRes());
            if (remaining <= 0)
                break;
            pollfd p { fd, POLLIN, 0 };
            if (::poll (&p, 1, remaining) <= 0)
                break;
            const auto n = ::recv (fd, buffer, sizeof (buffer), 0);
            if (n <= 0)
                break;
            out.write (buffer, (size_t) n);
        }
        return out.toString();
    }

    /** True when the peer closed within the time-out (read end reached or reset). */
    bool waitForClose (int timeoutMs)
    {
        char buffer[512];
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        for (;;)
        {
            const auto remaining = (int) (end - juce::Time::getMillisecondCounterHiRes());
            if (remaining <= 0)
                return false;
            pollfd p { fd, POLLIN, 0 };
            if (::poll (&p, 1, remaining) <= 0)
                return false;
            if (::recv (fd, buffer, sizeof (buffer), 0) <= 0)
                return true;
        }
    }

    void close()
    {
        if (fd >= 0)
            ::close (fd);
        fd = -1;
    }

private:
    int fd = -1;
};

/** Sends one request on a fresh connection to 127.0.0.1 and returns the whole answer (empty
    when the listener closed without one, or could not be reached). */
inline juce::String exchange (int port, const juce::String& request, int timeoutMs = 5000)
{
    RawClient client;
    if (! client.connect ("127.0.0.1", port) || ! client.send (request))
        return {};
    return client.readAll (timeoutMs);
}

/** True when a connection to the address and port is accepted. */
inline bool accepts (const char* address, int port)
{
    RawClient client;
    return client.connect (address, port);
}

/** A GET as a browser sends it, to 127.0.0.1 at the port unless another host is named. */
inline juce::String browserGet (const juce::String& target, int port, const juce::String& host = {})
{
    return "GET " + target + " HTTP/1.1\r\nHost: " + (host.isNotEmpty() ? host : "127.0.0.1:" + juce::String (port))
           + "\r\nUser-Agent: Test\r\nAccept: */*\r\n\r\n";
}

/** The body of an answer (after its head). */
inline juce::String bodyOf (const juce::String& answer)
{
    return answer.fromFirstOccurrenceOf ("\r\n\r\n", false, false);
}

/** The poll key the hand-off page holds. */
inline juce::String pollKeyOf (const juce::String& page)
{
    return page.fromFirstOccurrenceOf ("/sso-token?key=' + \"", false, false).upToFirstOccurrenceOf ("\"", false, false);
}

/** The query fields of an address, in order, unescaped. */
inline juce::StringPairArray queryOf (const juce::String& address)
{
    juce::StringPairArray fields;
    for (const auto& pair : juce::StringArray::fromTokens (address.fromFirstOccurrenceOf ("?", false, false), "&", {}))
        fields.set (pair.upToFirstOccurrenceOf ("=", false, false),
                    juce::URL::removeEscapeChars (pair.fromFirstOccurrenceOf ("=", false, false)));
    return fields;
}

/** A launcher that records the address it is given, so a test can play the browser. */
class RecordingLauncher
{
public:
    explicit RecordingLauncher (const juce::File& folder)
        : record (folder.getChildFile ("launched.txt")), counts (folder.getChildFile ("argument-counts.txt")),
          script (folder.getChildFile ("launcher.sh"))
    {
        // One write per launch, appended: a reader sees whole lines only. The number of
        // arguments goes first, so a launch is complete once its address is recorded.
        EXPECT_TRUE (script.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$#\" >> '" + counts.getFullPathName()
                                                 + "'\nprintf '%s\\n' \"$1\" >> '" + record.getFullPathName() + "'\n",
                                             false, false, "\n"));
        EXPECT_TRUE (script.setExecutePermission (true));
        UrlLauncher::setLauncherProgram (script.getFullPathName());
    }

    ~RecordingLauncher() { UrlLauncher::setLauncherProgram ({}); }

    /** The addresses launched so far, waiting up to the time-out for at least `count`. */
    juce::StringArray launched (int count = 1, int timeoutMs = 5000) const
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        juce::StringArray lines;
        for (;;)
        {
            lines = juce::StringArray::fromLines (record.loadFileAsString().trimEnd());
            lines.removeEmptyStrings();
            if (lines.size() >= count || juce::Time::getMillisecondCounterHiRes() > end)
                return lines;
            juce::Thread::sleep (10);
        }
    }

    /** The number of arguments of each launch so far, in order. */
    juce::StringArray argumentCounts() const
    {
        auto lines = juce::StringArray::fromLines (counts.loadFileAsString().trimEnd());
        lines.removeEmptyStrings();
        return lines;
    }

private:
    juce::File record, counts, script;
};

/** Service settings a sign-in needs. */
inline void configureSignIn (MySharedData& shared)
{
    auto service = shared.getSettings (MySharedData::serviceSettingsName);
    service.setProperty (MySharedData::desktopSignInClientIdKey, "12345678901-abcdefghijklmnopqrstuvwxyz012345.apps.example.com", nullptr);
    service.setProperty (MySharedData::webAccountAddressKey, "https://account.example.com", nullptr);
    service.setProperty (MySharedData::webSiteAddressKey, "https://www.example.com", nullptr);
}

/** While it lives, sign-ins listen on six ports of this test process's own (from a range chosen
    by the process id), so that test processes running at once on one machine never meet on the
    product's ports. */
class OwnSignInPorts
{
public:
    OwnSignInPorts()
    {
        const auto first = 30000 + (int) (::getpid() % 5000) * 6;
        PartnerLoginManager::setPortsForTesting (first, first + 5);
    }
    ~OwnSignInPorts() { PartnerLoginManager::setPortsForTesting (0, 0); }
};

/** Ports of the sign-in range that nothing holds now. */
inline juce::Array<int> freeSignInPorts()
{
    juce::Array<int> ports;
    for (int p = PartnerLoginManager::firstPort; p <= PartnerLoginManager::lastPort; ++p)
    {
        juce::StreamingSocket probe;
        if (probe.createListener (p, "127.0.0.1"))
            ports.add (p);
    }
    return ports;
}
} // namespace quenvar::signin
