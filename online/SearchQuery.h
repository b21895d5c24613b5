#pragma once

#include <JuceHeader.h>

/** One search of the preset browser (and the text of the module's local preset search). A plain
    value: copying copies every field. Numbers travel to the web service as decimal text. */
struct SearchQuery
{
    juce::String search;      ///< the search text
    juce::String productName; ///< product whose presets, or platform whose clip packs, are searched
    juce::String artist;      ///< artist name, used when artistId is -1
    int artistId = -1;        ///< artist identifier; -1 = none
    juce::String genre;       ///< genre filter
    juce::String packName;    ///< pack name, used when packId is -1
    int packId = -1;          ///< pack identifier; -1 = none
    float bpmLow = 0.0f;      ///< lower tempo bound (beats per minute)
    float bpmHigh = 0.0f;     ///< upper tempo bound (beats per minute)
    juce::String type;        ///< clip type filter
    bool searchOnline = true; ///< the browser runs the web search only when set
    bool searchLocal = true;  ///< the browser runs its local preset search only when set
    int page = 1;             ///< page to fetch, the first is 1
    int pageCount = 1;        ///< number of pages the service reported
    int kind = 0;             ///< 0 clips and clip packs, 1 clip packs, 2 presets and preset packs, 3 preset packs
};
