#pragma once

#include <JuceHeader.h>

#include "engine/InternalPlugin.h"
#include "online/API_Adaptor.h"

#include <atomic>

/** The module's content rescanner "MV Content RESCANNER": the preset maintainers' tool of the
    administrator menu. Each start performs one mode on this thread, driving the module's own
    preset operations (load, save, web refresh) and reporting progress in short notices:
    refreshing the current preset or every listed preset from the web service, loading every
    preset of the loaded preset's pack from the service's list, and exporting packs with their
    audio into "<desktop>/pack_installers/<module>/<pack>/…" and "<pack>.zip" installers.

    Created on first use by InternalPlugin::startContentRescan; the module stops it (10000 ms)
    and deletes it. Missing files, failed downloads and web errors are skipped silently. */
class InternalPlugin::Preset_Scanner : public juce::Thread
{
public:
    /** What one run does (the administrator menu's items "Refresh Current Preset" to "Export All
        Packs", in that order). */
    enum class Mode
    {
        refreshCurrent = 0,
        refreshAll = 1,
        packFromServer = 2,
        exportCurrent = 3,
        exportAll = 4
    };

    explicit Preset_Scanner (InternalPlugin& module);
    ~Preset_Scanner() override;

    /** Performs the mode once. Rescanner thread. */
    void run() override;

    /** The mode of the next run (0 to 4, see Mode; any other value does nothing). Set before
        starting. */
    std::atomic<int> mode { 0 };

    /** True while a preset is being loaded and waited for. Any thread. */
    [[nodiscard]] bool isBusy() const noexcept { return busy.load(); }

    /** Breaks off the web calls this thread waits for (they give no reply at once) and lets new
        ones connect again once the thread has stopped; used by a stop. Any thread. */
    void abandonWebCalls() { webClient.abandonWaitingCalls(); }
    void allowWebCalls() { webClient.allowWaitingCalls(); }

    /** The desktop's "broken clip list.txt" and "pack_installers" (QUENVAR_DESKTOP_ROOT in tests). */
    [[nodiscard]] static juce::File brokenClipListFile();
    [[nodiscard]] static juce::File exportRoot();

    /** "pack_installers/<module name, spaces as "_">". */
    [[nodiscard]] juce::File moduleExportFolder() const;

    //==============================================================================================
    // The steps of the modes (rescanner thread)

    /** Loads a preset (not again when it is the loaded one) and waits in steps of 100 ms while the
        module loads or saves, then while its web client downloads (25 steps at most); gives up
        when no load has begun within 30 steps. A stop request ends the wait. */
    void loadAndWait (const juce::String& name);

    /** Saves the preset this rescanner loaded, described by the meta tree its load gave the
        module, and, when asked, uploads that description with the file through the module's web
        client, waiting for the reply. Nothing once another preset has been loaded since (its
        sound is no longer this preset's). False when nothing was saved. */
    bool saveAndUpload (const juce::ValueTree& loadedPreset, bool upload);

    /** For each listed preset (the same name twice in a row once): a "REFRESH - <name> <percent>"
        notice, then load, refresh its record and asset from the web service, save and upload; a
        preset that does not load is skipped. */
    void refreshAll();

    /** Loads and refreshes every preset the web service lists for the loaded preset's pack. */
    void refreshPackFromServer();

    /** Copies a preset file of a pack folder (and its audio) below the module's export folder,
        at the path it has below its own data root; nothing for presets of the "User" folder, of
        no pack or whose target exists already. */
    void exportPreset (const juce::String& name);

    /** Exports every preset of every pack the web service reported (but "User"), then zips. */
    void exportPacks();

    /** Writes "<pack>.zip" beside every pack folder of the module's export folder, holding the
        folder's files at their paths below it. An older zip is replaced only by a whole one: when
        the new one cannot be written (a full disk), the older one stays as it was. */
    void zipPackInstallers();

private:
    /** True when the module's loaded preset is the one of that name (a preset that does not load
        leaves the one before it loaded). */
    [[nodiscard]] bool isLoaded (const juce::String& name) const;

    /** The module's meta tree while it describes the preset of that name (the tree a load of
        that preset gave the module); an invalid tree otherwise. */
    [[nodiscard]] juce::ValueTree descriptionOfLoaded (const juce::String& name) const;

    /** Waits, polling every 30 ms, until the module neither loads nor saves (or a stop). */
    void waitWhileModuleIsBusy();

    InternalPlugin& owner;
    API_Adaptor webClient;
    std::atomic<bool> busy { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Preset_Scanner)
};
