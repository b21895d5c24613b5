// Searches of the preset browser: one SearchQuery becomes one or two queued requests.

#include "online/API_Adaptor.h"

#include <locale>
#include <sstream>

namespace
{
/** A tempo bound as the service reads it: six significant digits, no trailing zeros
    (120 is "120", 97.5 is "97.5"). */
juce::String tempoText (float bpm)
{
    // The classic locale keeps the decimal separator a '.' whatever the global locale is, and the
    // stream's default precision gives the six significant digits.
    std::ostringstream out;
    out.imbue (std::locale::classic());
    out << bpm;
    return out.str();
}

/** "artist": the name when no artist id is given, else the id. */
juce::URL withArtist (juce::URL url, const SearchQuery& query)
{
    // An artistId of -1 means no id, so an id wins over a name; with neither set, no "artist"
    // field is sent.
    if (query.artistId != -1)
        return url.withParameter ("artist", juce::String (query.artistId));
    if (query.artist.isNotEmpty())
        return url.withParameter ("artist", query.artist);
    return url;
}

// Leaves the field out of the address entirely when the value is empty, rather than sending it
// blank.
juce::URL withIfNotEmpty (juce::URL url, const juce::String& name, const juce::String& value)
{
    return value.isNotEmpty() ? url.withParameter (name, value) : url;
}
} // namespace

void API_Adaptor::search (const SearchQuery& query, EarlierResults earlier)
{
    // Clear empties earlier results and queued requests before anything new is queued. Keep, as
    // nextSearchPage uses it, appends to what is already there.
    if (earlier == EarlierResults::clear)
        clearResultsAndQueue();

    currentSearch = query;

    // A kind outside 0 to 3 queues nothing, yet it still became currentSearch above.
    switch (query.kind)
    {
        case 0:
            searchAudioClips (query);
            searchClipPacks (query);
            break;
        case 1: searchClipPacks (query); break;
        case 2:
            searchPresets (query);
            searchPresetPacks (query);
            break;
        case 3: searchPresetPacks (query); break;
        default: break;
    }
}

namespace
{
/** True for an address of one of the four searches whose "product_name", when it has one, is
    productName. */
bool isSearchOf (const juce::URL& url, const juce::String& base, const juce::String& productName)
{
    // With no base address known, no entry matches, so nothing is removed.
    if (base.isEmpty())
        return false;
    // Passing false leaves the parameters out, so only the endpoint path is compared.
    const auto address = url.toString (false);
    const auto isSearch = address == base + "audioclip/search_audio/" || address == base + "clip/search_packs/"
                          || address == base + "presets/get_presets/" || address == base + "presets/search_packs/";
    if (! isSearch)
        return false;
    // An address without "product_name" matches any product. The clip searches use
    // "searchPlatform" instead, so they are always removed.
    const auto index = url.getParameterNames().indexOf ("product_name");
    return index < 0 || url.getParameterValues()[index] == productName;
}
} // namespace

void API_Adaptor::clearSearchesOf (const juce::String& productName)
{
    const auto base = getBaseAddress();
    {
        const juce::ScopedLock sl (responses.getLock());
        // Counting down lets remove(i) run without skipping the next entry. The responses lock is
        // released before the requests lock is taken, so the two are never held together.
        for (int i = responses.size(); --i >= 0;)
            if (isSearchOf (responses.getReference (i).url, base, productName))
                responses.remove (i);
    }
    const juce::ScopedLock sl (requests.getLock());
    for (int i = requests.size(); --i >= 0;)
        if (isSearchOf (requests.getReference (i).url, base, productName))
            requests.remove (i);
}

void API_Adaptor::nextSearchPage()
{
    // Stops on the last page. With page 3 of 3 nothing is queued; with page 2 of 3, page 3 is
    // searched and the earlier results are kept.
    if (currentSearch.page >= currentSearch.pageCount)
        return;

    ++currentSearch.page;
    // A copy is passed, so search() does not receive a reference to the member that it then
    // overwrites.
    const auto query = currentSearch;
    search (query, EarlierResults::keep);
}

void API_Adaptor::searchAudioClips (const SearchQuery& query)
{
    // Each search stores its query itself, so one called directly still leaves the query that
    // nextSearchPage continues from.
    currentSearch = query;

    auto url = endpoint ("audioclip/search_audio/").withParameter ("search", query.search);
    // A pack id wins over a pack name, and the two are never sent together.
    if (query.packId != -1)
        url = url.withParameter ("pack_id", juce::String (query.packId));
    else
        url = withIfNotEmpty (url, "pack_name", query.packName);
    // The page is sent only when a page count is known. Preset searches, by contrast, always send
    // it.
    if (query.pageCount > 0)
        url = url.withParameter ("page", juce::String (query.page));
    // Clip searches take tempo bounds only from 80 and 85 upwards.
    if (query.bpmLow >= 80.0f)
        url = url.withParameter ("bpm_low", tempoText (query.bpmLow));
    if (query.bpmHigh >= 85.0f)
        url = url.withParameter ("bpm_high", tempoText (query.bpmHigh));
    url = withArtist (url, query);
    url = withIfNotEmpty (url, "type", query.type);
    url = withIfNotEmpty (url, "genre", query.genre);
    url = withIfNotEmpty (url, "email", userEmail());
    addRequest (url, formRequest);
}

void API_Adaptor::searchClipPacks (const SearchQuery& query)
{
    currentSearch = query;

    auto url = endpoint ("clip/search_packs/")
                   .withParameter ("search", query.search)
                   .withParameter ("searchPlatform", query.productName);
    if (query.pageCount > 0)
        url = url.withParameter ("page", juce::String (query.page));
    // Here any nonzero bound is sent, with 0 meaning unset, unlike the thresholds of clip
    // searches.
    if (query.bpmLow != 0.0f)
        url = url.withParameter ("bpm_low", tempoText (query.bpmLow));
    if (query.bpmHigh != 0.0f)
        url = url.withParameter ("bpm_high", tempoText (query.bpmHigh));
    url = withArtist (url, query);
    url = withIfNotEmpty (url, "type", query.type);
    url = withIfNotEmpty (url, "genre", query.genre);
    url = withIfNotEmpty (url, "email", userEmail());
    addRequest (url, formRequest);
}

void API_Adaptor::searchPresets (const SearchQuery& query)
{
    currentSearch = query;

    auto url = endpoint ("presets/get_presets/")
                   .withParameter ("product_name", query.productName)
                   .withParameter ("user_email", userEmail())
                   .withParameter ("page", juce::String (query.page));
    if (query.packId != -1)
        url = url.withParameter ("pack_id", juce::String (query.packId));
    url = withIfNotEmpty (url, "search", query.search);
    addRequest (url, formRequest);
}

void API_Adaptor::searchPresetPacks (const SearchQuery& query)
{
    currentSearch = query;

    auto url = endpoint ("presets/search_packs/")
                   .withParameter ("search", query.search)
                   .withParameter ("product_name", query.productName)
                   .withParameter ("page", juce::String (query.page));
    url = withIfNotEmpty (url, "email", userEmail());
    addRequest (url, formRequest);
}

void API_Adaptor::requestPackClips (int packId, int page)
{
    // Sets the current search to a clip search of page 0 of 1. A later nextSearchPage moves it to
    // page 1 and runs search() with kind 0, for clips and clip packs of the stored query.
    currentSearch.packId = packId;
    currentSearch.page = 0;
    currentSearch.pageCount = 1;
    currentSearch.kind = 0;

    // Uses "pack", not "pack_id", and the plugin's own name as the platform. The page argument is
    // sent as given, apart from currentSearch.page.
    auto url = endpoint ("audioclip/search_audio/")
                   .withParameter ("pack", juce::String (packId))
                   .withParameter ("search", juce::String())
                   .withParameter ("searchPlatform", JucePlugin_Name)
                   .withParameter ("page", juce::String (page));
    url = withIfNotEmpty (url, "email", userEmail());
    addRequest (url, formRequest);
}

void API_Adaptor::requestPackPresets (int packId)
{
    currentSearch.packId = packId;
    currentSearch.page = 0;
    currentSearch.pageCount = 1;
    currentSearch.kind = 2;

    // Always asks for page 1, whatever currentSearch.page says.
    auto url = endpoint ("presets/get_presets/")
                   .withParameter ("pack_id", juce::String (packId))
                   .withParameter ("search", juce::String())
                   .withParameter ("page", "1");
    url = withIfNotEmpty (url, "user_email", userEmail());
    addRequest (url, formRequest);
}
