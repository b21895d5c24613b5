/*
 * Tests how regionTextForLocale turns the locale variables LC_ALL, LC_MESSAGES and LANG into
 * "REGION language-REGION" text, falling back to "US en-US". It also checks that userRegionText
 * reads the real process environment, and restores that environment afterwards.
 */
#include "online/UserRegion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

TEST (UserRegionTest, RegionTextFollowsTheLocaleVariablesInTheirOrder)
{
    // nullptr stands for an unset variable; an empty string stands for one set to nothing.
    struct Case
    {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* expected;
    };
    // The first variable that is set and not empty decides, in the order LC_ALL, LC_MESSAGES,
    // LANG. An empty value is passed over, as in the Italian row. A language with a bad or missing
    // region keeps the language and falls back to the US region.
    const Case cases[] = {
        { nullptr, nullptr, "de_DE.UTF-8", "DE de-DE" },
        { nullptr, nullptr, "en_US.UTF-8", "US en-US" },
        { nullptr, nullptr, "en_GB", "GB en-GB" },
        { nullptr, nullptr, "pt_BR.ISO-8859-1@euro", "BR pt-BR" },
        { nullptr, nullptr, "fr", "US fr" },
        { nullptr, nullptr, "ast_ES.UTF-8", "ES ast-ES" },
        { nullptr, nullptr, "C", "US en-US" },
        { nullptr, nullptr, "C.UTF-8", "US en-US" },
        { nullptr, nullptr, "POSIX", "US en-US" },
        { nullptr, nullptr, nullptr, "US en-US" },
        { "", "", "", "US en-US" },
        { "fr_CA.UTF-8", "ja_JP.UTF-8", "de_DE.UTF-8", "CA fr-CA" },
        { nullptr, "ja_JP.UTF-8", "de_DE.UTF-8", "JP ja-JP" },
        { "", "", "it_IT.UTF-8", "IT it-IT" },
        // A set variable wins even when it names the C locale.
        { "C", nullptr, "de_DE.UTF-8", "US en-US" },
        // Names that are no locale.
        { nullptr, nullptr, "../../etc", "US en-US" },
        { nullptr, nullptr, "de_DEU", "US de" },
        { nullptr, nullptr, "es_419.UTF-8", "US es" },
        { nullptr, nullptr, "x1_YY", "US en-US" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (regionTextForLocale (c.lcAll, c.lcMessages, c.lang), c.expected)
            << (c.lcAll ? c.lcAll : "(unset)") << " / " << (c.lcMessages ? c.lcMessages : "(unset)") << " / " << (c.lang ? c.lang : "(unset)");
}

TEST (UserRegionTest, TheProcessEnvironmentIsRead)
{
    // Saves each variable's value, or notes that it was unset, so the test can put it back
    // exactly.
    const auto keep = [] (const char* name) -> std::optional<std::string> {
        const auto* value = std::getenv (name);
        return value != nullptr ? std::optional<std::string> (value) : std::nullopt;
    };
    const auto lcAll = keep ("LC_ALL"), lcMessages = keep ("LC_MESSAGES"), lang = keep ("LANG");

    ::unsetenv ("LC_ALL");
    ::setenv ("LC_MESSAGES", "nl_NL.UTF-8", 1);
    ::setenv ("LANG", "de_DE.UTF-8", 1);
    // With LC_ALL unset, LC_MESSAGES decides over LANG.
    EXPECT_EQ (userRegionText(), "NL nl-NL");
    ::setenv ("LC_ALL", "C", 1);
    // LC_ALL set to the C locale overrides both other variables.
    EXPECT_EQ (userRegionText(), "US en-US");

    const auto restore = [] (const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv (name, value->c_str(), 1);
        else
            ::unsetenv (name);
    };
    // Runs even when an expectation above failed, because EXPECT checks do not end the test.
    restore ("LC_ALL", lcAll);
    restore ("LC_MESSAGES", lcMessages);
    restore ("LANG", lang);
}
